/*
 * Moves files between the page and the program through numbered folders in the in-memory file
 * system. Files the page staged are renamed into a request's folder, which is then watched: a
 * snapshot of its files is kept, and each delivery scans again and hands over what differs from
 * the snapshot. Folders are let go when they no longer hold the file to keep. The watched map ties
 * these steps together, so a folder has to be watched after its picked files are in place, or they
 * would be delivered straight back.
 */
#include "web/file_exchange.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/write_policy.h"

namespace web {

namespace fs = std::filesystem;

namespace {

constexpr char kStaging[] = "/kel/incoming/";

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Walks the parts between slashes; find gives npos after the last one, which min turns into the
// text's end. "a/b" yields "a" and "b", then start is 4, past size 3, and the loop ends. "a/"
// yields "a" and then an empty part, so it is refused.
bool IsInsideName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string FileExchange::NewFolder(const std::string& kind) {
    // One counter serves all kinds, so a number is not reused under another kind: "/picked/1" may
    // be followed by "/saved/2".
    const std::string folder = "/" + kind + "/" + std::to_string(++lastFolder_);
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

std::map<std::string, FileExchange::Stamp> FileExchange::Scan(const std::string& folder) {
    std::map<std::string, Stamp> found;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        struct stat status {};
        const std::string path = it->path().string();
        // lstat does not follow links, so a symbolic link is skipped, as directories are.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // The key is the path below folder: "/picked/3/a/b.po" under "/picked/3" gives "a/b.po".
        // The inode tells a file replaced by another even when size and time agree.
        found[path.substr(folder.size() + 1)] = {
            static_cast<unsigned long long>(status.st_ino),
            static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec,
            static_cast<long long>(status.st_size)};
    }
    return found;
}

void FileExchange::Watch(const std::string& folder, const std::string& zipName, bool alwaysZip) {
    // Files already there count as seen and are delivered only once they change. Watching a folder
    // again replaces its entry and its snapshot.
    watched_[folder] = {zipName, alwaysZip, Scan(folder)};
}

std::vector<FileExchange::Refused> FileExchange::Deliver() {
    std::vector<Refused> refused;
    for (auto& [folder, watched] : watched_) {
        std::map<std::string, Stamp> now = Scan(folder);
        Json files = Json::array();
        for (const auto& [name, stamp] : now) {
            auto before = watched.seen.find(name);
            if (before == watched.seen.end() || !(before->second == stamp))
                files.push_back({{"path", folder + "/" + name}, {"name", name}});
        }
        // The new snapshot is kept before the page answers, so a refused file is not offered again
        // by the next call; the returned Refused is what the caller has to send it with.
        watched.seen = std::move(now);
        if (files.empty())
            continue;
        // A single file at "a/b.fls" is offered as "b.fls", while its entry in files keeps the
        // relative name.
        const bool zip = watched.alwaysZip || files.size() > 1;
        std::string name = files.front()["name"];
        if (zip)
            name = watched.zipName;
        else if (const size_t slash = name.rfind('/'); slash != std::string::npos)
            name = name.substr(slash + 1);
        Json delivery = {{"op", "deliver"}, {"name", name}, {"zip", zip}, {"files", files}};
        // Parsing without exceptions turns the empty text of a successful delivery into a
        // discarded value, which is no object, so nothing is recorded as refused.
        const Json answer = Json::parse(PageDeliver(delivery), nullptr, false);
        if (!answer.is_object())
            continue;
        // A file changed on the user's disk since it was read is not written
        // over, as the write protocol refuses it on the desktop.
        const auto changed = answer.find("changed");
        const auto given = answer.find("cause");
        std::string cause;
        if (changed != answer.end() && changed->is_boolean() && changed->get<bool>())
            cause = base::kChangedCause;
        else if (given != answer.end() && given->is_string())
            cause = given->get<std::string>();
        if (cause.empty())
            cause = "The browser refused the write.";
        refused.push_back({std::move(delivery), std::move(cause)});
    }
    return refused;
}

void FileExchange::Release(const std::string& keep) {
    for (auto it = watched_.begin(); it != watched_.end();) {
        // The slash is part of the comparison, so that keeping "/picked/12/x.fls" does not also
        // keep "/picked/1". An empty keep lets every watched folder go.
        if (!keep.empty() && keep.compare(0, it->first.size() + 1, it->first + "/") == 0) {
            ++it;
            continue;
        }
        std::error_code error;
        fs::remove_all(it->first, error);
        it = watched_.erase(it);
    }
}

std::string FileExchange::StagedFolder(const Json& event) {
    const auto folder = event.find("folder");
    if (folder == event.end() || !folder->is_string())
        return "";
    const std::string staged = *folder;
    // Only the staging prefix followed by digits passes: "/kel/incoming/7" does,
    // "/kel/incoming/7/x" does not. The result is handed to remove_all, so an event must not be
    // able to name another folder.
    if (staged.compare(0, sizeof kStaging - 1, kStaging) != 0 ||
        !IsDigits(staged.substr(sizeof kStaging - 1)))
        return "";
    return staged;
}

void FileExchange::DropStaged(const Json& event) {
    if (const std::string staged = StagedFolder(event); !staged.empty()) {
        std::error_code error;
        fs::remove_all(staged, error);
    }
}

std::vector<std::string> FileExchange::TakeStaged(const Json& event, const std::string& target) {
    std::vector<std::string> paths;
    const auto names = event.find("names");
    const std::string staged = StagedFolder(event);
    if (staged.empty() || names == event.end() || !names->is_array())
        return paths;
    Json placed = Json::array();
    for (size_t i = 0; i < names->size(); ++i) {
        // Staged files are named by their position in names, not by the names themselves.
        const std::string from = staged + "/" + std::to_string(i);
        const Json& given = (*names)[i];
        const std::string name = given.is_string() ? given.get<std::string>() : std::string();
        std::error_code error;
        // An entry is added for each name before anything can fail, so placed stays parallel to
        // names; "" marks a file that was not placed.
        placed.push_back("");
        if (!IsInsideName(name)) {
            fs::remove(from, error);
            continue;
        }
        const std::string to = target + "/" + name;
        fs::create_directories(fs::path(to).parent_path(), error);
        fs::rename(from, to, error);
        if (error)
            continue;
        // A name given twice: the last file staged under it is the one there.
        for (Json& earlier : placed)
            if (earlier == to)
                earlier = "";
        // Set only after the earlier entries were cleared, or the loop would clear this one too.
        // For "a.fls" given twice, placed becomes "" and the path, and paths holds it once.
        placed.back() = to;
        if (std::find(paths.begin(), paths.end(), to) == paths.end())
            paths.push_back(to);
    }
    std::error_code error;
    // Takes along whatever could not be moved.
    fs::remove_all(staged, error);
    PageSend({{"op", "placed"}, {"folder", staged}, {"paths", placed}});
    return paths;
}

} // namespace web
