/*
 * Runs the shell's dialogs, message boxes, file dialogs and text editor as nested modal loops of
 * Qt. Each running loop has an entry in one stack, with the dialog's window or null for a box, and
 * that stack decides which window owns a new box and which dialog gets idle time. The event
 * dispatcher announces that it is about to wait, and the handler then gives the innermost dialog
 * its idle pass and flushes the windows of the running dialogs. Texts and paths cross into Qt
 * through the conversion helpers, which keeps the shell's side in byte strings.
 */
#include "gui/qt_ports.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "frame/dialog.h"
#include "gui/dialog_window.h"
#include "gui/qt_text.h"
#include "gui/string_editor_window.h"

namespace gui {

namespace {

// Counts a modal loop of the ports for as long as it runs.
class LoopEntry {
public:
    // The window is null for a loop that is not a dialog's own. The entry belongs in the block
    // that runs the loop, so that it is gone as soon as the loop returns.
    LoopEntry(std::vector<DialogWindow*>& loops, DialogWindow* window) : loops_(loops) {
        loops_.push_back(window);
    }
    // Removes the last entry, whichever it is, so entries must end in the reverse order of their
    // start. Nested scopes give that order, and the deleted copies keep one entry from being
    // popped twice.
    ~LoopEntry() { loops_.pop_back(); }
    LoopEntry(const LoopEntry&) = delete;
    LoopEntry& operator=(const LoopEntry&) = delete;

private:
    std::vector<DialogWindow*>& loops_;
};

QString CrLfToLf(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A message's line longer than this (a long path, say) shows with its middle
// left out, so that the box keeps a size that fits the screen.
constexpr qsizetype kLongestShownLine = 120;

// A cut that does not split a pair of surrogates.
qsizetype CutAt(const QString& text, qsizetype at) {
    // Steps back one unit when the cut would fall between the halves of a pair: with a pair at 39
    // and 40, a cut at 40 becomes 39. Cuts at either end of the text stay as they are.
    return at > 0 && at < text.size() && text[at].isLowSurrogate() ? at - 1 : at;
}

// Works line by line, so the short lines of a message stay whole. The flag tells the caller that
// something was left out and that the full text is needed elsewhere.
QString ShortenedLines(const QString& text, bool& shortened) {
    shortened = false;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.size() <= kLongestShownLine)
            continue;
        // More of the end, which holds the file name.
        const qsizetype head = CutAt(line, kLongestShownLine / 3);
        // A line of 200 units keeps its first 40, the ellipsis and the last 79, from position 121,
        // which makes 120. Moving this cut back off a pair of surrogates adds one unit.
        const qsizetype tail = CutAt(line, line.size() - (kLongestShownLine - head - 1));
        line = line.left(head) + QChar(0x2026) + line.mid(tail);
        shortened = true;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QtSettingsStore::QtSettingsStore() : IniSettingsStore(DefaultPath()) {}

std::string QtSettingsStore::DefaultPath() {
    // The folder as bytes from the environment, so that a home folder whose
    // name is not UTF-8 is found; Qt's test mode has a folder of its own.
    std::string folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Test mode goes first so that tests stay away from the user's own file. After it an absolute
    // XDG_CONFIG_HOME wins over HOME; a relative or empty value in either is passed over, and Qt's
    // idea of the home folder comes last.
    if (QStandardPaths::isTestModeEnabled())
        folder =
            PathFromQt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    else if (config && config[0] == '/')
        folder = config;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    else
        folder = PathFromQt(QDir::homePath()) + "/.config";
    return folder + "/kelmanager/kelmanager.ini";
}

QString QtSettingsStore::FileName() const {
    return PathToQt(Path());
}

// Names the path the problem carries, which may differ from the settings file, and falls back to
// the settings file when it carries none.
void QtSettingsStore::ReportProblem(const base::Result& problem, bool reading) {
    const std::string path = problem.Path().empty() ? Path() : problem.Path();
    std::fprintf(stderr,
                 reading ? "kelmanager: the settings file %s is not read: %s; the recent-file "
                           "list starts empty and is not kept\n"
                         : "kelmanager: the settings file %s could not be written: %s; it is "
                           "left as it was\n",
                 path.c_str(), problem.Cause().c_str());
}

// Decides from the file's status alone, without opening it.
QIcon ListingIconProvider::icon(const QFileInfo& info) const {
    return icon(info.isDir() ? Folder : File);
}

QString ListingIconProvider::type(const QFileInfo& info) const {
    if (info.isDir())
        return QStringLiteral("Folder");
    // Has to come after the folder test, since a folder is not a regular file either.
    if (!info.isFile())
        return QStringLiteral("Special file");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
}

// Turns the label "Flash" with the pattern "*.fls;*.bin" into "Flash (*.fls *.bin)". Each filter
// gives one entry, in the same order, so an index into the request's filters also fits this list.
QStringList QtNameFilters(const std::vector<frame::FileFilter>& filters) {
    QStringList out;
    for (const frame::FileFilter& filter : filters) {
        QStringList patterns;
        for (QString pattern : ToQt(filter.pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            // Qt would take this pattern literally and hide names without a dot.
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
            if (!pattern.isEmpty())
                patterns << pattern;
        }
        // A filter with no usable pattern shows every file instead of dropping out, which would
        // shift the indexes after it.
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        out << ToQt(filter.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
    }
    return out;
}

QtPorts::QtPorts(bool nativeDialogs) : nativeDialogs_(nativeDialogs) {
    // The dispatcher exists once the application object does, so the ports must be created after
    // QApplication; without a dispatcher the idle hook is not connected.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &QtPorts::OnAboutToBlock);
}

QtPorts::~QtPorts() = default;

// Gives null when the dialog has no view at present, or a view that is not one of these windows.
DialogWindow* QtPorts::WindowOf(const frame::Dialog& dialog) {
    return dynamic_cast<DialogWindow*>(dialog.GetView());
}

// Searches from the innermost loop outwards and skips the null entries, so under an open message
// box it still finds the dialog below.
DialogWindow* QtPorts::TopWindow() const {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

// Tries the window of the named dialog, then the modal widget Qt has active, which may be a
// message box or the text editor, and last the innermost dialog. The result can be null, which
// leaves the new window without a parent.
QWidget* QtPorts::OwnerWidget(const frame::Dialog* owner) const {
    if (owner)
        if (DialogWindow* window = WindowOf(*owner))
            return window;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return TopWindow();
}

// The flag stops re-entry: should the work done here run an event loop of its own, the signal from
// that loop returns at once.
void QtPorts::OnAboutToBlock() {
    if (inIdle_ || loops_.empty())
        return;
    inIdle_ = true;
    // Only the loop of the innermost dialog runs its idle pass; while a
    // message box or file dialog runs above it, nothing does.
    if (DialogWindow* window = loops_.back()) {
        ++idlePasses_;
        window->KickIdle();
    }
    // Unlike the idle pass, the flush reaches the dialogs below the innermost loop too, so they
    // keep up while a message box is open.
    for (DialogWindow* window : loops_)
        if (window)
            window->FlushPending();
    inIdle_ = false;
}

// Maps the request to Qt's icon and buttons, runs the box as a loop of its own and maps the
// pressed button back.
frame::MessageResult QtPorts::ShowMessageBox(const frame::MessageBoxRequest& request) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.icon) {
    case frame::MessageIcon::none:
        break;
    case frame::MessageIcon::information:
        icon = QMessageBox::Information;
        break;
    case frame::MessageIcon::warning:
        icon = QMessageBox::Warning;
        break;
    case frame::MessageIcon::question:
        icon = QMessageBox::Question;
        break;
    case frame::MessageIcon::error:
        icon = QMessageBox::Critical;
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // The button that Enter presses: OK where the box has one, otherwise Yes.
    QMessageBox::StandardButton first = QMessageBox::Ok;
    switch (request.buttons) {
    case frame::MessageButtons::ok:
        break;
    case frame::MessageButtons::okCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case frame::MessageButtons::yesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        first = QMessageBox::Yes;
        break;
    case frame::MessageButtons::yesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        first = QMessageBox::Yes;
        break;
    }
    // Without this a carriage return would stay at the end of each line and count towards its
    // length.
    const QString text = CrLfToLf(ToQt(request.text));
    bool shortened = false;
    QMessageBox box(icon, ToQt(request.caption), ShortenedLines(text, shortened), buttons,
                    OwnerWidget(request.owner));
    box.setObjectName(QStringLiteral("kelMessageBox"));
    // Qt would otherwise guess the format, and a text that looks like markup would not show as
    // written.
    box.setTextFormat(Qt::PlainText);
    // The whole text stays at hand, in the details that copying takes along.
    if (shortened) {
        // This call creates the text field that the loop below looks for, so it has to come first.
        box.setDetailedText(text);
        // A long path has no place to break a line but anywhere.
        for (QTextEdit* details : box.findChildren<QTextEdit*>())
            details->setWordWrapMode(QTextOption::WrapAnywhere);
    }
    box.setDefaultButton(first);
    int answer;
    {
        // The null entry holds back the idle pass of the dialog beneath for as long as the box is
        // open.
        LoopEntry entry(loops_, nullptr);
        answer = box.exec();
    }
    switch (answer) {
    case QMessageBox::Yes:
        return frame::MessageResult::yes;
    case QMessageBox::No:
        return frame::MessageResult::no;
    case QMessageBox::Ok:
        return frame::MessageResult::ok;
    default:
        return frame::MessageResult::cancel;
    }
}

namespace {

// The file dialog, taking in its folder form the name of a folder that is not
// there yet (inside one that is), which the command then offers to make; Qt's
// own folder form refuses such a name before the command sees it.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // With /data present and /data/new not, the name /data/new is taken here. With /data/a missing
    // as well, /data/a/new goes on to Qt's own check, as do existing folders and the other file
    // modes.
    void accept() override {
        if (fileMode() == QFileDialog::Directory) {
            const QStringList chosen = selectedFiles();
            if (chosen.size() == 1 && !QFileInfo::exists(chosen.front()) &&
                QFileInfo(QFileInfo(chosen.front()).absolutePath()).isDir()) {
                // Goes past QFileDialog's accept and the signals it sends; the caller reads
                // selectedFiles() after the loop and does not need them.
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

// Sets up the dialog from the request, runs it and returns the chosen paths as file-system bytes.
// A cancelled dialog gives false and an empty list, whatever the list held before.
bool QtPorts::RunFileDialog(const frame::FileDialogRequest& request,
                            std::vector<std::string>& paths) {
    paths.clear();
    const QString caption = request.caption ? ToQt(*request.caption)
                            : request.open  ? QStringLiteral("Open")
                                            : QStringLiteral("Save As");
    // Outlives the dialog, whose model uses it; it is in place before the
    // event loop lets the model look at the folder's entries.
    ListingIconProvider iconProvider;
    FileDialog dialog(OwnerWidget(request.owner), caption);
    dialog.setObjectName(QStringLiteral("kelFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
    dialog.setIconProvider(&iconProvider);
    // The labels already name their patterns.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Choosing a folder takes precedence over the open, save and multiple-choice settings, and
    // uses the accept mode for opening even if the request is for saving.
    if (request.flags & frame::kChooseFolder) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else if (request.open) {
        // Multiple choice implies files that exist, so the must-exist flag matters only for a
        // single choice.
        if (request.flags & frame::kAllowMultiSelect)
            dialog.setFileMode(QFileDialog::ExistingFiles);
        else if (request.flags & frame::kFileMustExist)
            dialog.setFileMode(QFileDialog::ExistingFile);
        else
            dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         (request.flags & frame::kOverwritePrompt) == 0);
    }
    const QStringList filters = QtNameFilters(request.filters);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The index counts from zero; one outside the list selects the first filter.
        const int index = request.filterIndex >= 0 && request.filterIndex < filters.size()
                              ? request.filterIndex
                              : 0;
        dialog.selectNameFilter(filters[index]);
    }
    QString extension = ToQt(request.defaultExtension);
    // Both "fls" and ".fls" arrive as "fls".
    while (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    // File names are case-sensitive here: "phone.FLS" would not show under the
    // "*.fls" filter of the Open dialog, so the appended extension is in lower case.
    if (!extension.isEmpty())
        dialog.setDefaultSuffix(extension.toLower());
    if (!request.fileName.empty())
        dialog.selectFile(PathToQt(request.fileName));

    int result;
    {
        LoopEntry entry(loops_, nullptr);
        result = dialog.exec();
    }
    if (result != QDialog::Accepted)
        return false;
    for (const QString& file : dialog.selectedFiles())
        paths.push_back(PathFromQt(file));
    // A caller that did not ask for several files can rely on getting at most one.
    if (!(request.flags & frame::kAllowMultiSelect) && paths.size() > 1)
        paths.resize(1);
    return !paths.empty();
}

// Gives the dialog a window as its view, runs it until it ends and returns its result. The view it
// had before is put back at the end, because the window is destroyed on return.
int QtPorts::RunModalDialog(frame::Dialog& dialog) {
    frame::DialogView* previousView = dialog.GetView();
    QWidget* owner = dialog.GetParent() ? OwnerWidget(dialog.GetParent()) : TopWindow();
    auto window = std::make_unique<DialogWindow>(dialog, *this, owner);
    dialog.SetView(window.get());
    // The view is set by now, so the dialog's initialisation can already reach its window. If the
    // initialisation ends the dialog, the window is not shown and no loop runs.
    dialog.InitDialog();
    if (!dialog.IsEnded()) {
        LoopEntry entry(loops_, window.get());
        QEventLoop loop;
        window->SetLoop(&loop);
        window->SyncAll();
        window->show();
        window->ApplyFocus();
        emit dialogShown(window.get());
        // A receiver of the signal may have ended the dialog already. An exit requested before
        // exec() has no effect, so starting the loop then would leave it waiting.
        if (!dialog.IsEnded())
            loop.exec();
        // The loop is destroyed at the end of this block while the window lives a little longer,
        // so the window must let go of the pointer here.
        window->SetLoop(nullptr);
        window->hide();
    }
    dialog.SetView(previousView);
    return dialog.GetResult();
}

bool QtPorts::SetClipboardText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(ToQt(text));
    return true;
}

void QtPorts::BeginWaitCursor() {
    // Qt stacks override cursors, so each call needs its own EndWaitCursor; nested pairs keep the
    // wait cursor until the outermost ends.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtPorts::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

// The window edits the caller's table directly. False means that the user cancelled, and the table
// may still hold the edits made until then.
bool QtPorts::EditTexts(frame::TextTable& table) {
    StringEditorWindow window(table, OwnerWidget(nullptr));
    int result;
    {
        LoopEntry entry(loops_, nullptr);
        result = window.exec();
    }
    return result == QDialog::Accepted;
}

// Queues the close, so that it runs after the handler that asked for it has returned. A dialog
// without a window has nothing to close.
void QtPorts::PostClose(frame::Dialog& dialog) {
    DialogWindow* window = WindowOf(dialog);
    if (!window)
        return;
    QPointer<DialogWindow> target(window);
    QMetaObject::invokeMethod(
        window,
        [target] {
            // Between posting and running, the window may have gone or the dialog may have ended
            // another way; a second posted close also stops here.
            if (!target || target->GetDialog().IsEnded())
                return;
            target->GetDialog().OnClose();
            target->AfterEvent();
        },
        Qt::QueuedConnection);
}

} // namespace gui
