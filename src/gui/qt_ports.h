#pragma once
// The ports of the shell implemented with Qt 6 Widgets: dialogs drawn from
// their resources and run in modal loops of their own, message boxes, file
// dialogs, clipboard, the settings store, the wait cursor, posted closes and
// the idle hook.

#include <QFileIconProvider>
#include <QObject>
#include <QString>
#include <vector>

#include "frame/ports.h"
#include "frame/settings_file.h"

class QWidget;

namespace gui {

class DialogWindow;

// The settings store in an INI file in the user's config folder, where
// QSettings keeps it ("kelmanager/kelmanager.ini"). A file that cannot be
// read or written is said once on stderr; the run goes on without it.
class QtSettingsStore : public frame::IniSettingsStore {
public:
    QtSettingsStore();
    // Where the file lives.
    QString FileName() const;
    // Its path as bytes.
    static std::string DefaultPath();

protected:
    void ReportProblem(const base::Result& problem, bool reading) override;
};

// The name filters of a Qt file dialog for a "label|pattern|...||" filter:
// the label as shown, the patterns in parentheses for Qt to match ("*.*"
// matches every file, as it does on the original platform).
QStringList QtNameFilters(const std::vector<frame::FileFilter>& filters);

// The icons and type names of the file dialog from the listing alone: a
// folder, a file, or a special file, with the name's extension. Qt's own
// provider reads a file's first bytes to guess its type, and reading a FIFO or
// a file such as /proc/kmsg blocks for good.
class ListingIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

class QtPorts : public QObject, public frame::Ports {
    Q_OBJECT
public:
    // nativeDialogs off uses Qt's own file dialogs (the tests do).
    explicit QtPorts(bool nativeDialogs = true);
    ~QtPorts() override;

    frame::MessageResult ShowMessageBox(const frame::MessageBoxRequest& request) override;
    bool RunFileDialog(const frame::FileDialogRequest& request,
                       std::vector<std::string>& paths) override;
    int RunModalDialog(frame::Dialog& dialog) override;
    bool SetClipboardText(const std::string& text) override;
    frame::SettingsStore& Settings() override { return settings_; }
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void PostClose(frame::Dialog& dialog) override;
    bool EditTexts(frame::TextTable& table) override;

    // The window of a running dialog, or none.
    static DialogWindow* WindowOf(const frame::Dialog& dialog);
    // The innermost running dialog's window, or none.
    DialogWindow* TopWindow() const;
    // Nested modal loops of these ports now running (dialogs, message boxes, file dialogs).
    int ModalDepth() const { return static_cast<int>(loops_.size()); }
    // How often an idle pass ran.
    long IdlePasses() const { return idlePasses_; }

signals:
    // A dialog's window is shown and about to run its loop.
    void dialogShown(gui::DialogWindow* window);

private:
    void OnAboutToBlock();
    QWidget* OwnerWidget(const frame::Dialog* owner) const;

    bool nativeDialogs_;
    QtSettingsStore settings_;
    // One entry per running modal loop, innermost last; none for a message
    // box or file dialog, whose loops are not a dialog's own.
    std::vector<DialogWindow*> loops_;
    bool inIdle_ = false;
    long idlePasses_ = 0;
};

} // namespace gui
