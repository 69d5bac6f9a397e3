#include "gui/qt_ports.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <memory>

#include "frame/dialog.h"
#include "gui/dialog_window.h"
#include "gui/qt_text.h"
#include "gui/string_editor_window.h"

namespace gui {

namespace {

QSettings OpenSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kelmanager"),
                     QStringLiteral("kelmanager"));
}

// Counts a modal loop of the ports for as long as it runs.
class LoopEntry {
public:
    LoopEntry(std::vector<DialogWindow*>& loops, DialogWindow* window) : loops_(loops) {
        loops_.push_back(window);
    }
    ~LoopEntry() { loops_.pop_back(); }
    LoopEntry(const LoopEntry&) = delete;
    LoopEntry& operator=(const LoopEntry&) = delete;

private:
    std::vector<DialogWindow*>& loops_;
};

QString CrLfToLf(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

std::string QtSettingsStore::GetString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) {
    QSettings settings = OpenSettings();
    const QVariant value = settings.value(ToQt(section) + QLatin1Char('/') + ToQt(key));
    return value.isValid() ? PathFromQt(value.toString()) : defaultValue;
}

void QtSettingsStore::WriteString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    QSettings settings = OpenSettings();
    settings.setValue(ToQt(section) + QLatin1Char('/') + ToQt(key), PathToQt(value));
    settings.sync();
}

void QtSettingsStore::RemoveSection(const std::string& section) {
    QSettings settings = OpenSettings();
    settings.remove(ToQt(section));
    settings.sync();
}

QString QtSettingsStore::FileName() const {
    return OpenSettings().fileName();
}

QStringList QtNameFilters(const std::vector<frame::FileFilter>& filters) {
    QStringList out;
    for (const frame::FileFilter& filter : filters) {
        QStringList patterns;
        for (QString pattern : ToQt(filter.pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
            if (!pattern.isEmpty())
                patterns << pattern;
        }
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        out << ToQt(filter.label) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
    }
    return out;
}

QtPorts::QtPorts(bool nativeDialogs) : nativeDialogs_(nativeDialogs) {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &QtPorts::OnAboutToBlock);
}

QtPorts::~QtPorts() = default;

DialogWindow* QtPorts::WindowOf(const frame::Dialog& dialog) {
    return dynamic_cast<DialogWindow*>(dialog.GetView());
}

DialogWindow* QtPorts::TopWindow() const {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

QWidget* QtPorts::OwnerWidget(const frame::Dialog* owner) const {
    if (owner)
        if (DialogWindow* window = WindowOf(*owner))
            return window;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return TopWindow();
}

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
    for (DialogWindow* window : loops_)
        if (window)
            window->FlushPending();
    inIdle_ = false;
}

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
    QMessageBox box(icon, ToQt(request.caption), CrLfToLf(ToQt(request.text)), buttons,
                    OwnerWidget(request.owner));
    box.setObjectName(QStringLiteral("kelMessageBox"));
    box.setDefaultButton(first);
    int answer;
    {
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

bool QtPorts::RunFileDialog(const frame::FileDialogRequest& request,
                            std::vector<std::string>& paths) {
    paths.clear();
    const QString caption = request.caption ? ToQt(*request.caption)
                            : request.open  ? QStringLiteral("Open")
                                            : QStringLiteral("Save As");
    QFileDialog dialog(OwnerWidget(request.owner), caption);
    dialog.setObjectName(QStringLiteral("kelFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
    // The labels already name their patterns.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (request.flags & frame::kChooseFolder) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else if (request.open) {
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
        const int index = request.filterIndex >= 0 && request.filterIndex < filters.size()
                              ? request.filterIndex
                              : 0;
        dialog.selectNameFilter(filters[index]);
    }
    QString extension = ToQt(request.defaultExtension);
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
    if (!(request.flags & frame::kAllowMultiSelect) && paths.size() > 1)
        paths.resize(1);
    return !paths.empty();
}

int QtPorts::RunModalDialog(frame::Dialog& dialog) {
    frame::DialogView* previousView = dialog.GetView();
    QWidget* owner = dialog.GetParent() ? OwnerWidget(dialog.GetParent()) : TopWindow();
    auto window = std::make_unique<DialogWindow>(dialog, *this, owner);
    dialog.SetView(window.get());
    dialog.InitDialog();
    if (!dialog.IsEnded()) {
        LoopEntry entry(loops_, window.get());
        QEventLoop loop;
        window->SetLoop(&loop);
        window->SyncAll();
        window->show();
        window->ApplyFocus();
        emit dialogShown(window.get());
        if (!dialog.IsEnded())
            loop.exec();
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
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtPorts::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

bool QtPorts::EditTexts(frame::TextTable& table) {
    StringEditorWindow window(table, OwnerWidget(nullptr));
    int result;
    {
        LoopEntry entry(loops_, nullptr);
        result = window.exec();
    }
    return result == QDialog::Accepted;
}

void QtPorts::PostClose(frame::Dialog& dialog) {
    DialogWindow* window = WindowOf(dialog);
    if (!window)
        return;
    QPointer<DialogWindow> target(window);
    QMetaObject::invokeMethod(
        window,
        [target] {
            if (!target || target->GetDialog().IsEnded())
                return;
            target->GetDialog().OnClose();
            target->AfterEvent();
        },
        Qt::QueuedConnection);
}

} // namespace gui
