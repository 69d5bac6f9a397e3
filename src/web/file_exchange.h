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
    // A new, empty folder for one request: "/KIND/N". The paths the program
    // shows (its messages, recent files) are these, so KIND says in the
    // user's words where the file came from ("/picked/3/demo.fls").
    std::string NewFolder(const std::string& kind);

    // From now on, what is written under folder is handed to the user: one
    // file under its own name, or several (or any, when alwaysZip) as one zip
    // named zipName with the files under their paths inside folder.
    void Watch(const std::string& folder, const std::string& zipName, bool alwaysZip);

    // A delivery the browser did not take: a write back to the file an image
    // was opened from, refused or failed, with the browser's cause.
    struct Refused {
        Json delivery;
        std::string cause;
    };

    // Hands the user every file written or replaced under the watched
    // folders since the last call; what was refused, for the caller to say
    // so and download instead.
    std::vector<Refused> Deliver();

    // Removes the watched folders that do not hold the file keep, so that
    // the memory of files picked for one operation goes back.
    void Release(const std::string& keep);

    // Moves the files the page staged for an event ("folder": the page's
    // staging folder, "names": each file's name or relative path, in the
    // order staged) into target under those names. A name that would leave
    // the folder, or is empty, is refused and its file removed. The page is
    // told where each staged file went ("placed"), so that it knows which
    // file of its own each path stands for.
    std::vector<std::string> TakeStaged(const Json& event, const std::string& target);
    // Removes the files the page staged for an event that takes none.
    void DropStaged(const Json& event);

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
    // The staging folder an event names, empty when it names none of them.
    static std::string StagedFolder(const Json& event);

    std::map<std::string, Watched> watched_;
    int lastFolder_ = 0;
};

// Whether a name the page gave (a file's name, or a relative path of a
// picked folder's file with "/" between its parts) is a path inside a folder:
// no empty, "." or ".." part, no NUL, not absolute.
bool IsInsideName(const std::string& name);

} // namespace web
