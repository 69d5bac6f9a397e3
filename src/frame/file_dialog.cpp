/*
 * Runs a file dialog through the application's ports until the user cancels or makes a choice that
 * meets the requested flags. The constructor fills the request and splits the filter text; DoModal
 * then shows the dialog in a loop, and RefusalOf checks the paths of each round.
 */
#include "frame/file_dialog.h"

#include "base/path.h"

#include "frame/application.h"
#include "frame/dialog.h"

namespace frame {

std::vector<FileFilter> ParseFilterText(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(filter.substr(start));
            break;
        }
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<FileFilter> filters;
    // For "A|*.a||" the parts are "A", "*.a" and one empty text; the last has no partner and is
    // dropped, leaving one filter. A pair of two empty parts ends the list, and whatever follows
    // it is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty())
            break; // the closing "||"
        filters.push_back({parts[i], parts[i + 1]});
    }
    return filters;
}

FileDialog::FileDialog(bool open, const std::string& defaultExtension, const std::string& fileName,
                       unsigned flags, const std::string& filter, Dialog* parent) {
    request_.open = open;
    request_.defaultExtension = defaultExtension;
    request_.fileName = fileName;
    request_.flags = flags;
    request_.filter = filter;
    request_.filters = ParseFilterText(filter);
    request_.owner = parent;
}

int FileDialog::DoModal() {
    Application* app = CurrentApplication();
    if (!app)
        return kIdCancel;
    if (!request_.owner)
        request_.owner = app->GetMainWnd();
    // Called once, ahead of the loop, so a caption set there also holds when the dialog comes
    // back. Its return value is not used.
    OnInitDialog();
    for (;;) {
        // Emptied for each round and again on cancel, so a refused choice does not linger in
        // GetPathName.
        paths_.clear();
        if (!app->GetPorts().RunFileDialog(request_, paths_) || paths_.empty()) {
            paths_.clear();
            return kIdCancel;
        }
        // The options that a name must meet are checked here, for every
        // binding alike; a name that does not meet them is said so and the
        // dialog comes back.
        std::string refusal = RefusalOf(paths_);
        if (refusal.empty())
            return kIdOk;
        app->MessageBox(refusal, MessageIcon::warning, MessageButtons::ok);
    }
}

std::string FileDialog::RefusalOf(const std::vector<std::string>& paths) const {
    for (const std::string& path : paths) {
        // An empty folder part is looked up as ".", the current folder. The folder is checked
        // before the file, so a wrong folder is what gets reported when both are missing. The
        // first path that fails refuses the whole choice.
        const std::string folder = base::FolderOf(path);
        if ((request_.flags & (kPathMustExist | kFileMustExist)) &&
            base::KindOf(folder.empty() ? "." : folder) != base::PathKind::folder)
            return path + "\nPath does not exist.\nCheck the path and try again.";
        if ((request_.flags & kFileMustExist) && base::KindOf(path) == base::PathKind::none)
            return path + "\nFile not found.\nCheck the file name and try again.";
    }
    return {};
}

} // namespace frame
