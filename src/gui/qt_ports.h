#pragma once
// The ports of the shell implemented with Qt 6 Widgets: dialogs drawn from
// their resources and run in modal loops of their own, message boxes, file
// dialogs, clipboard, the settings store, the wait cursor, posted closes and
// the idle hook.

#include <QObject>
#include <QString>
#include <vector>

#include "frame/ports.h"

class QWidget;

namespace gui {

class DialogWindow;

// The settings store in an INI file in the user's config folder.
class QtSettingsStore : public frame::SettingsStore {
public:
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    void RemoveSection(const std::string& section) override;
    // Where the file lives.
    QString FileName() const;
};

// The name filters of a Qt file dialog for a "label|pattern|...||" filter:
// the label as shown, the patterns in parentheses for Qt to match ("*.*"
// matches every file, as it does on the original platform).
QStringList QtNameFilters(const std::vector<frame::FileFilter>& filters);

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
