#pragma once
// The common open and save dialog, run through the ports.

#include <string>
#include <vector>

#include "frame/ports.h"

namespace frame {

class Dialog;

class FileDialog {
public:
    // filter: label and pattern pairs, each followed by "|", ending in "||".
    FileDialog(bool open, const std::string& defaultExtension, const std::string& fileName,
               unsigned flags, const std::string& filter, Dialog* parent = nullptr);
    virtual ~FileDialog() = default;

    // kIdOk or kIdCancel.
    int DoModal();
    // Runs before the dialog shows; it may set the visible caption.
    virtual bool OnInitDialog() { return true; }

    // The title the dialog is given (the platform's own one when not set).
    void SetTitle(const std::string& title) { request_.caption = title; }
    // The caption of the visible dialog, as set from its initialisation.
    void SetCaption(const std::string& caption) { request_.caption = caption; }

    // The chosen path (the first one when several were chosen).
    std::string GetPathName() const { return paths_.empty() ? std::string() : paths_.front(); }
    // Every chosen path, in the order the dialog reports them.
    const std::vector<std::string>& GetPathNames() const { return paths_; }
    const FileDialogRequest& GetRequest() const { return request_; }

private:
    // Why the chosen names do not meet the dialog's options, or empty.
    std::string RefusalOf(const std::vector<std::string>& paths) const;

    FileDialogRequest request_;
    std::vector<std::string> paths_;
};

} // namespace frame
