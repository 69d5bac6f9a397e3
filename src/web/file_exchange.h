#pragma once
// Files the browser's way: what the user picks or drops is copied into the
// page's in-memory file system, a folder for each request, and what an
// operation writes under the folder of a save request (or over a file picked
// before) is handed back to the user as a download: one file under its own
// name, several as one zip.

#include <map>
#include <string>
#include <vector>

#include "web/page_bridge.h"

namespace web {

class FileExchange {
public:
    // A new, empty folder for one request: "/kel/KIND/N".
    std::string NewFolder(const std::string& kind);

    // From now on, what is written under folder is handed to the user: one
    // file under its own name, or several (or any, when alwaysZip) as one zip
    // named zipName with the files under their paths inside folder.
    void Watch(const std::string& folder, const std::string& zipName, bool alwaysZip);

    // Sends the page every file written or replaced under the watched
    // folders since the last call.
    void Deliver();

    // Removes the watched folders that do not hold the file keep, so that
    // the memory of files picked for one operation goes back.
    void Release(const std::string& keep);

    // Moves the files the page staged for an event ("folder": the page's
    // staging folder, "names": each file's name or relative path, in the
    // order staged) into target under those names. A name that would leave
    // the folder, or is empty, is refused and its file removed.
    std::vector<std::string> TakeStaged(const Json& event, const std::string& target);

private:
    struct Stamp {
        unsigned long long inode = 0;
        long long modified = 0;
        long long size = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Watched {
        std::string zipName;
        bool alwaysZip = false;
        std::map<std::string, Stamp> seen; // relative path -> what it was
    };
    static std::map<std::string, Stamp> Scan(const std::string& folder);

    std::map<std::string, Watched> watched_;
    int lastFolder_ = 0;
};

// Whether a name the page gave (a file's name, or a relative path of a
// picked folder's file with "/" between its parts) is a path inside a folder:
// no empty, "." or ".." part, no NUL, not absolute.
bool IsInsideName(const std::string& name);

} // namespace web
