/*
 * Shows a frame::Dialog as a Qt window and passes the user's actions back to it. The constructor
 * builds empty widgets from the dialog's resource, and SyncAll then fills them from the controls.
 * Qt's signals and events call into the dialog, whose controls report changes that collect in
 * pending_; AfterEvent copies these to the widgets and leaves the event loop once the dialog has
 * ended. The flags syncing_ and applyingFocus_ keep a change made on one side from coming back as
 * an event from the other.
 */
#include "gui/dialog_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>

#include "base/text.h"
#include "frame/ids.h"
#include "gui/icons.h"
#include "gui/qt_ports.h"
#include "gui/qt_text.h"

namespace gui {

namespace {

// Gives the horizontal part alone; callers add the vertical one.
Qt::Alignment AlignmentOf(frame::TextAlign align) {
    switch (align) {
    case frame::TextAlign::center:
        return Qt::AlignHCenter;
    case frame::TextAlign::right:
        return Qt::AlignRight;
    case frame::TextAlign::left:
        break;
    }
    return Qt::AlignLeft;
}

// The picture of an icon resource for a static icon control, which shows the
// icon at its own size of 32 × 32 whatever the control's size says.
QPixmap IconPixmap(int iconId, qreal ratio) {
    // Drawn at the screen's real pixels and marked with the ratio, so it stays sharp and still
    // measures 32 in layout: at a ratio of 1.5 the image has 48 pixels a side.
    QPixmap pixmap = QPixmap::fromImage(DrawIcon(iconId, qRound(32 * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon WindowIcon(int iconId) {
    QIcon icon;
    // Several sizes let Qt take the nearest one for a title bar or a task switcher instead of
    // scaling a single picture.
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(DrawIcon(iconId, size)));
    return icon;
}

// The key as the accelerator table names it, or 0 for a key it cannot name.
int KeyCodeOf(const QKeyEvent& event) {
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    // The main Return key and the keypad's Enter have different codes in Qt but count as the same
    // key here.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return frame::kKeyReturn;
    if (key == Qt::Key_Escape)
        return frame::kKeyEscape;
    if (key == Qt::Key_F1)
        return frame::kKeyF1;
    return 0;
}

// The background of a list row drawn as a warning: the list's own base colour
// tinted amber, so that the row's text keeps the palette's colour and reads on
// light and dark palettes alike.
QBrush WarningBackground(const QPalette& palette) {
    constexpr qreal kShare = 0.35;
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor amber(0xFF, 0xB0, 0x20);
    // Moves each colour channel 35 percent of the way to amber. A white base of 255, 255, 255
    // becomes about 255, 227, 177.
    auto mix = [](qreal from, qreal to) { return from + (to - from) * kShare; };
    return QBrush(QColor::fromRgbF(static_cast<float>(mix(base.redF(), amber.redF())),
                                   static_cast<float>(mix(base.greenF(), amber.greenF())),
                                   static_cast<float>(mix(base.blueF(), amber.blueF()))));
}

// Keeps the place of the warning mark in the first cell of every row, at the
// list's icon size, so that the texts of marked and plain rows stay in line.
class IconPlaceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 0)
            return;
        // With this feature set the style leaves room for an icon even when the item has none. The
        // size comes from the view because a missing icon has no size of its own.
        option->features |= QStyleOptionViewItem::HasDecoration;
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option->widget))
            option->decorationSize = view->iconSize();
    }
};

// QPlainTextEdit gives its text back with single line feeds. Without this step SyncControl would
// find a CRLF text different at every sync and set it again, losing the scroll position.
QString PlainText(const std::string& text) {
    return ToQt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

DialogWindow::DialogWindow(frame::Dialog& dialog, QtPorts& ports, QWidget* parent)
    : QDialog(parent), dialog_(dialog), ports_(ports) {
    const frame::DialogResource& resource = dialog.GetResource();
    setObjectName(QStringLiteral("dialog%1").arg(resource.id));

    Qt::WindowFlags flags = (resource.style & frame::kAppWindow) ? Qt::Window : Qt::Dialog;
    // Turns off Qt's default title bar buttons, so the window gets those that the resource's style
    // names below.
    flags |= Qt::CustomizeWindowHint;
    if (resource.style & frame::kCaption)
        flags |= Qt::WindowTitleHint;
    if (resource.style & frame::kSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (resource.style & frame::kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (resource.style & frame::kMaximizeBox)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setWindowModality(Qt::ApplicationModal);
    setAcceptDrops((resource.style & frame::kAcceptFiles) != 0);

    // The controls use the dialog's font; the menu bar keeps the system's.
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setFont(DialogFont(resource.fontPoints));
    // Must come before BuildControls, which turns dialog units into pixels with these values.
    units_ = BaseUnitsOf(client_->font());

    BuildMenuBar();
    BuildControls();

    // The resource's height covers the client area alone, so the menu bar's height is added to the
    // window and the client moves down by it.
    const int menuHeight = menuBar_ ? menuBar_->sizeHint().height() : 0;
    const QSize clientSize(units_.ToPixelsX(resource.width), units_.ToPixelsY(resource.height));
    if (menuBar_)
        menuBar_->setGeometry(0, 0, clientSize.width(), menuHeight);
    client_->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
    setFixedSize(clientSize.width(), clientSize.height() + menuHeight);

    // Watching the application rather than this window lets HandleKey see a key before the focused
    // child widget does.
    qApp->installEventFilter(this);
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget*, QWidget* now) { OnFocusWidgetChanged(now); });
}

DialogWindow::~DialogWindow() {
    // The children go after this object has become a plain widget: no
    // notification may reach it any more.
    disconnect(focusConnection_);
    qApp->removeEventFilter(this);
    // Destroying a widget can still emit signals, such as a selection change, whose handlers use
    // the dialog and the maps cleared below.
    for (const auto& entry : widgets_)
        entry.second->blockSignals(true);
    for (const auto& entry : menus_)
        entry.second->blockSignals(true);
    widgets_.clear();
    menus_.clear();
    // The menus made for the bar are its children and go with it. A dialog without a menu has a
    // null pointer here, which delete accepts.
    delete menuBar_;
    delete client_;
}

QRect DialogWindow::ResourceRect(const frame::ControlResource& r) const {
    return units_.ToPixels(r.x, r.y, r.width, r.height);
}

// Makes one widget for each control, with its fixed traits from the resource style. Texts, list
// rows and the enabled and visible states are left to SyncControl, which casts the widget by the
// control's kind, so the widget classes chosen here and the casts there must agree.
void DialogWindow::BuildControls() {
    for (const auto& owned : dialog_.GetControls()) {
        frame::Control& control = *owned;
        const frame::ControlResource& r = control.GetResource();
        const int id = control.GetId();
        QWidget* widget = nullptr;
        switch (control.GetKind()) {
        case frame::ControlKind::etchedLine: {
            auto* line = new QFrame(client_);
            // The resource has one kind for both directions; the longer side decides.
            line->setFrameShape(r.height > r.width ? QFrame::VLine : QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            widget = line;
            break;
        }
        case frame::ControlKind::icon: {
            auto* label = new QLabel(client_);
            label->setPixmap(IconPixmap(r.iconId, devicePixelRatioF()));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case frame::ControlKind::label:
        case frame::ControlKind::groupBox: {
            auto* label = new QLabel(client_);
            label->setAlignment(AlignmentOf(r.align) | Qt::AlignTop);
            label->setTextFormat(Qt::PlainText);
            widget = label;
            break;
        }
        case frame::ControlKind::edit:
            // A multi-line field and a single-line field are different Qt classes, which is why
            // SyncControl asks for the actual class before it sets a text.
            if (r.style & frame::kMultiLine) {
                auto* edit = new QPlainTextEdit(client_);
                edit->setReadOnly((r.style & frame::kReadOnly) != 0);
                edit->setVerticalScrollBarPolicy(
                    (r.style & frame::kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
                edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                if (!(r.style & frame::kBorder))
                    edit->setFrameShape(QFrame::NoFrame);
                widget = edit;
            } else {
                auto* edit = new QLineEdit(client_);
                edit->setReadOnly((r.style & frame::kReadOnly) != 0);
                edit->setFrame((r.style & frame::kBorder) != 0);
                edit->setTextMargins(1, 0, 1, 0);
                widget = edit;
            }
            if (r.style & frame::kReadOnly) {
                // Read-only fields show on the window's face colour.
                QPalette palette = widget->palette();
                palette.setColor(QPalette::Base, palette.color(QPalette::Window));
                widget->setPalette(palette);
            }
            break;
        case frame::ControlKind::pushButton:
        case frame::ControlKind::checkBox:
        case frame::ControlKind::radioButton: {
            auto* button = new QPushButton(client_);
            // Qt would otherwise make whichever button has the focus the default one. Here the
            // button that the resource marks keeps that role.
            button->setAutoDefault(false);
            button->setDefault((r.style & frame::kDefaultButton) != 0);
            // The id is captured by value, as the loop's variables are gone when the button is
            // clicked.
            connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
            widget = button;
            break;
        }
        case frame::ControlKind::listView: {
            auto* tree = new QTreeWidget(client_);
            // The cast relies on the kind: a control that says listView must be a ListControl.
            auto* list = static_cast<frame::ListControl*>(&control);
            tree->setRootIsDecorated(false);
            tree->setItemsExpandable(false);
            tree->setUniformRowHeights(true);
            tree->setAllColumnsShowFocus(true);
            // Row numbers are used as they stand between the tree and the list control, so the
            // tree must not reorder its items.
            tree->setSortingEnabled(false);
            tree->setSelectionBehavior(QAbstractItemView::SelectRows);
            tree->setSelectionMode(list->AllowsMultipleSelection()
                                       ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
            tree->setHeaderHidden((r.style & frame::kReportView) == 0);
            // The last column keeps the width that SyncList gives it instead of filling the
            // window.
            tree->header()->setStretchLastSection(false);
            tree->header()->setSectionsMovable(false);
            // Starting without columns makes the first SyncList see different headings and set
            // them up, widths included.
            tree->setColumnCount(0);
            // A row's icon (the warning mark) is as high as its text line.
            const int iconSide = tree->fontMetrics().height();
            tree->setIconSize(QSize(iconSide, iconSide));
            tree->setItemDelegate(new IconPlaceDelegate(tree));
            if (!(r.style & frame::kBorder))
                tree->setFrameShape(QFrame::NoFrame);
            connect(tree, &QTreeWidget::itemSelectionChanged, this,
                    [this, list, tree] { OnTreeSelectionChanged(*list, tree); });
            connect(tree, &QTreeWidget::itemDoubleClicked, this,
                    [this, list, tree](QTreeWidgetItem* item, int) {
                        // The dialog gets the row number, which is the item's place among the
                        // top-level items.
                        dialog_.OnListDoubleClick(list->GetId(), tree->indexOfTopLevelItem(item));
                        AfterEvent();
                    });
            widget = tree;
            break;
        }
        }
        widget->setObjectName(QStringLiteral("control%1").arg(id));
        const QRect rect = ResourceRect(r);
        // The resource gives an icon's position; its size is fixed to match the picture from
        // IconPixmap.
        if (control.GetKind() == frame::ControlKind::icon)
            widget->setGeometry(QRect(rect.topLeft(), QSize(32, 32)));
        else
            widget->setGeometry(rect);
        // Only tab stops take the focus from the keyboard.
        const bool focusable = control.GetKind() != frame::ControlKind::label &&
                               control.GetKind() != frame::ControlKind::icon &&
                               control.GetKind() != frame::ControlKind::etchedLine &&
                               control.GetKind() != frame::ControlKind::groupBox;
        // A control that is no tab stop can still be focused with the mouse. Labels, icons, lines
        // and group boxes keep the policy of their Qt class.
        if (focusable)
            widget->setFocusPolicy(control.IsTabStop() ? Qt::StrongFocus : Qt::ClickFocus);
        // Widget, ControlOfWidget and the syncs find the pair through this map.
        widgets_[&control] = widget;
    }
}

// The bar's own entries are made once, while the pop-ups below them are filled again whenever they
// open.
void DialogWindow::BuildMenuBar() {
    frame::Menu* menu = dialog_.GetMenu();
    if (!menu)
        return;
    menuBar_ = new QMenuBar(this);
    // A native bar could leave the window, as on macOS, but the layout reserves its height at the
    // top.
    menuBar_->setNativeMenuBar(false);
    for (int i = 0; i < menu->GetItemCount(); ++i) {
        frame::MenuItem& item = menu->ItemAt(i);
        if (item.popup) {
            QMenu* qmenu = CreateMenu(*item.popup, menuBar_);
            qmenu->setTitle(ToQt(item.text));
            menuBar_->addMenu(qmenu);
        } else if (item.separator) {
            menuBar_->addSeparator();
        } else {
            // The id is copied, so the handler does not depend on the menu item living on at the
            // same address.
            const int id = item.id;
            QAction* action = menuBar_->addAction(ToQt(item.text));
            connect(action, &QAction::triggered, this, [this, id] {
                dialog_.OnMenuCommand(id);
                AfterEvent();
            });
        }
    }
}

// Makes the Qt menu for a pop-up and registers it under the model's address, where FillMenu and
// MenuOf look it up. CreateMenu and FillMenu call each other to go down through nested menus.
QMenu* DialogWindow::CreateMenu(frame::Menu& popup, QWidget* parent) {
    auto* qmenu = new QMenu(parent);
    qmenu->setObjectName(QStringLiteral("menu%1").arg(menus_.size()));
    menus_[&popup] = qmenu;
    frame::Menu* model = &popup;
    // The menu update pass runs each time the pop-up opens; it may change the
    // items (the recent-file entries), so the menu is filled afresh from them.
    connect(qmenu, &QMenu::aboutToShow, this, [this, qmenu, model] {
        dialog_.OnInitMenuPopup(*model);
        FillMenu(qmenu, *model);
    });
    // Filled at once as well, so that nested menus exist before the first opening.
    FillMenu(qmenu, popup);
    return qmenu;
}

void DialogWindow::FillMenu(QMenu* qmenu, frame::Menu& popup) {
    // Sub-menus are kept; the plain items are made anew.
    for (QAction* action : qmenu->actions()) {
        // actions() returned a copy of the list, so removing entries during the loop is fine. An
        // action that opens a sub-menu belongs to that QMenu, which is reused below, and must not
        // be deleted.
        qmenu->removeAction(action);
        if (!action->menu())
            delete action;
    }
    for (int i = 0; i < popup.GetItemCount(); ++i) {
        frame::MenuItem& item = popup.ItemAt(i);
        if (item.separator) {
            qmenu->addSeparator();
        } else if (item.popup) {
            // A pop-up seen before gets its existing QMenu back; one that the update pass has just
            // added gets a new one.
            auto found = menus_.find(item.popup.get());
            QMenu* sub = found != menus_.end() ? found->second : CreateMenu(*item.popup, qmenu);
            sub->setTitle(ToQt(item.text));
            qmenu->addMenu(sub);
        } else {
            const int id = item.id;
            QAction* action = qmenu->addAction(ToQt(item.text));
            // The state is read after OnInitMenuPopup when the menu opens, so it reflects what the
            // dialog decided just then.
            action->setEnabled(item.enabled);
            action->setData(id);
            connect(action, &QAction::triggered, this, [this, id] {
                dialog_.OnMenuCommand(id);
                AfterEvent();
            });
        }
    }
}

QMenu* DialogWindow::MenuOf(const frame::Menu* popup) const {
    auto found = menus_.find(popup);
    return found != menus_.end() ? found->second : nullptr;
}

QWidget* DialogWindow::Widget(const frame::Control& control) const {
    auto found = widgets_.find(&control);
    return found != widgets_.end() ? found->second : nullptr;
}

QWidget* DialogWindow::WidgetById(int id) const {
    frame::Control* control = dialog_.GetDlgItem(id);
    return control ? Widget(*control) : nullptr;
}

// Climbs through the parents because the focus or an event may be on an inner part, such as the
// viewport of a list. The result is null for a widget that belongs to no control, such as the menu
// bar.
const frame::Control* DialogWindow::ControlOfWidget(QWidget* widget) const {
    for (; widget && widget != this; widget = widget->parentWidget())
        for (const auto& [control, w] : widgets_)
            if (w == widget)
                return control;
    return nullptr;
}

void DialogWindow::SyncAll() {
    // Every control is synced right after this, so the changes noted so far need no second pass.
    pending_.clear();
    for (const auto& owned : dialog_.GetControls())
        SyncControl(*owned);
    setWindowTitle(ToQt(dialog_.GetWindowText()));
    // Id 0 means that the dialog has no icon, and the window keeps the one it has.
    if (dialog_.GetIcon() != 0)
        setWindowIcon(WindowIcon(dialog_.GetIcon()));
}

void DialogWindow::FlushPending() {
    while (!pending_.empty()) {
        frame::Control* control = *pending_.begin();
        // Taken out before the sync, so that a change reported while it runs is noted anew and
        // handled by a later round of the loop.
        pending_.erase(pending_.begin());
        SyncControl(*control);
    }
}

// Copies one control's state to its widget. syncing_ is set throughout, so that
// OnTreeSelectionChanged ignores selection changes caused by the copy and not by the user.
void DialogWindow::SyncControl(frame::Control& control) {
    QWidget* widget = Widget(control);
    if (!widget)
        return;
    syncing_ = true;
    const frame::ControlResource& r = control.GetResource();
    switch (control.GetKind()) {
    case frame::ControlKind::label:
    case frame::ControlKind::groupBox: {
        auto* label = static_cast<QLabel*>(widget);
        // A label without a buddy shows its text without the mnemonics.
        const std::string& text = control.GetText();
        label->setText(ToQt((r.style & frame::kNoPrefix) ? text : base::WithoutMnemonics(text)));
        break;
    }
    case frame::ControlKind::edit:
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            const QString text = ToQt(control.GetText());
            // An equal text is left alone, because setting it would drop the cursor position and
            // the selection.
            if (line->text() != text) {
                line->setText(text);
                // Setting a text puts the cursor at its end, which would scroll a long one so that
                // its start is hidden.
                line->setCursorPosition(0);
            }
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            const QString text = PlainText(control.GetText());
            if (edit->toPlainText() != text)
                edit->setPlainText(text);
        }
        break;
    case frame::ControlKind::pushButton:
    case frame::ControlKind::checkBox:
    case frame::ControlKind::radioButton:
        static_cast<QPushButton*>(widget)->setText(ToQt(control.GetText()));
        break;
    case frame::ControlKind::listView:
        SyncList(static_cast<frame::ListControl&>(control), static_cast<QTreeWidget*>(widget));
        break;
    case frame::ControlKind::etchedLine:
    case frame::ControlKind::icon:
        break;
    }
    widget->setEnabled(control.IsEnabled());
    widget->setVisible(control.IsVisible());
    syncing_ = false;
}

// Brings the tree in line with the list by changing what differs instead of rebuilding it, so that
// items, scroll position and column widths set by the user survive a sync.
void DialogWindow::SyncList(frame::ListControl& list, QTreeWidget* tree) {
    // Blocks the tree's selection signal while rows are removed and selected, until the function
    // returns.
    const QSignalBlocker blocker(tree);
    const int columns = list.GetColumnCount();
    // Headings are compared first because setting them also resets the column widths. A new column
    // count or a changed text is reason enough.
    bool headingsDiffer = tree->columnCount() != columns;
    for (int c = 0; !headingsDiffer && c < columns; ++c)
        headingsDiffer = tree->headerItem()->text(c) != ToQt(list.GetColumn(c).heading);
    if (headingsDiffer) {
        tree->setColumnCount(columns);
        QTreeWidgetItem* header = tree->headerItem();
        for (int c = 0; c < columns; ++c) {
            const frame::ListColumn& column = list.GetColumn(c);
            header->setText(c, ToQt(column.heading));
            header->setTextAlignment(c, AlignmentOf(column.align) | Qt::AlignVCenter);
            // Column widths are pixels of the original font; they follow ours.
            tree->header()->resizeSection(c, column.width * units_.x / kOriginalBaseUnitX);
        }
    }
    // A list that has no columns still gets the first cell of its rows filled in.
    const int shown = std::max(columns, 1);
    const auto& rows = list.GetRows();
    const QBrush warningBackground = WarningBackground(tree->palette());
    QIcon warningIcon; // the style's, fetched for the first row that needs it
    // Surplus items go from the end and missing ones are added there; the loop below then rewrites
    // the contents of those that stay. takeTopLevelItem hands over ownership, hence the delete.
    while (tree->topLevelItemCount() > static_cast<int>(rows.size()))
        delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
    while (tree->topLevelItemCount() < static_cast<int>(rows.size()))
        tree->addTopLevelItem(new QTreeWidgetItem());
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const frame::ListRow& row = rows[static_cast<size_t>(r)];
        QTreeWidgetItem* item = tree->topLevelItem(r);
        for (int c = 0; c < shown; ++c) {
            // A row may have fewer cells than there are columns; the rest are set to empty so that
            // no old text stays behind.
            const QString text = static_cast<size_t>(c) < row.cells.size()
                                     ? ToQt(row.cells[static_cast<size_t>(c)])
                                     : QString();
            if (item->text(c) != text)
                item->setText(c, text);
            const Qt::Alignment align =
                (c < columns ? AlignmentOf(list.GetColumn(c).align) : Qt::AlignLeft) |
                Qt::AlignVCenter;
            if (item->textAlignment(c) != static_cast<int>(align))
                item->setTextAlignment(c, align);
            // An empty variant takes the tint away again when the row is no longer a warning.
            const QVariant background = row.warning ? QVariant(warningBackground) : QVariant();
            if (item->data(c, Qt::BackgroundRole) != background)
                item->setData(c, Qt::BackgroundRole, background);
            const QString toolTip = ToQt(row.toolTip);
            if (item->toolTip(c) != toolTip)
                item->setToolTip(c, toolTip);
        }
        // True when the mark and the row disagree: a warning without an icon or an icon without a
        // warning. Icons themselves are not compared, as their presence is enough.
        if (row.warning != !item->icon(0).isNull()) {
            if (row.warning && warningIcon.isNull())
                warningIcon =
                    tree->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, tree);
            item->setIcon(0, row.warning ? warningIcon : QIcon());
        }
        const QVariant data = QVariant::fromValue<qlonglong>(row.itemData);
        if (item->data(0, Qt::UserRole) != data)
            item->setData(0, Qt::UserRole, data);
        // Rows are selected one by one, with the tree's signals still blocked, so the list does
        // not hear its own state reported back.
        if (item->isSelected() != row.selected)
            item->setSelected(row.selected);
    }
}

// Finds what the user changed by comparing the tree with the list control, which still holds the
// old selection. Lost rows are reported during the scan and gained rows after it.
void DialogWindow::OnTreeSelectionChanged(frame::ListControl& list, QTreeWidget* tree) {
    if (syncing_)
        return;
    // The list reports each row whose state changed: the rows that lost the
    // selection first, then those that gained it, the current one last.
    std::vector<int> gained;
    // The two counts can differ while changes to the list wait in pending_, so rows beyond the
    // shorter one are left out.
    const int count = std::min(tree->topLevelItemCount(), list.GetItemCount());
    for (int r = 0; r < count; ++r) {
        const bool selected = tree->topLevelItem(r)->isSelected();
        if (!selected && list.IsSelected(r))
            list.SetSelected(r, false);
        else if (selected && !list.IsSelected(r))
            gained.push_back(r);
    }
    const int current = tree->indexOfTopLevelItem(tree->currentItem());
    auto at = std::find(gained.begin(), gained.end(), current);
    // Moves the current row to the end and keeps the order of the others: 2, 3, 5 with 3 as the
    // current row becomes 2, 5, 3. If it was not gained, the order stays as it is.
    if (at != gained.end())
        std::rotate(at, at + 1, gained.end());
    for (int r : gained)
        list.SetSelected(r, true);
    AfterEvent();
}

void DialogWindow::OnButton(int id) {
    dialog_.OnCommand(id);
    AfterEvent();
}

void DialogWindow::KickIdle() {
    // An ended dialog gets no more idle calls, even if the loop still runs for a moment.
    if (dialog_.IsEnded())
        return;
    // The dialog may ask for more idle calls; a bound keeps a busy one from
    // starving the loop.
    for (int i = 0; i < 16 && dialog_.OnKickIdle(); ++i) {
    }
    AfterEvent();
}

// Belongs after each call that hands an event to the dialog: without it, changed controls would
// keep their old look and an ended dialog would stay in its loop. loop_ is null while no loop
// runs, and then there is nothing to leave.
void DialogWindow::AfterEvent() {
    FlushPending();
    if (dialog_.IsEnded() && loop_)
        loop_->quit();
}

// Carries the focus from the dialog to Qt. An id of 0 means no focus, and a disabled or hidden
// widget cannot take it. Before the window is shown no widget counts as visible, so an earlier
// call has no effect.
void DialogWindow::ApplyFocus() {
    const int id = dialog_.GetFocusId();
    QWidget* widget = id ? WidgetById(id) : nullptr;
    if (!widget || !widget->isEnabled() || !widget->isVisible())
        return;
    // setFocus can emit focusChanged before it returns; the flag makes OnFocusWidgetChanged ignore
    // that echo.
    applyingFocus_ = true;
    widget->setFocus(Qt::OtherFocusReason);
    applyingFocus_ = false;
}

// Carries the focus from Qt to the dialog. now is null when the application loses the focus, and
// the dialog then keeps its focused control for the return.
void DialogWindow::OnFocusWidgetChanged(QWidget* now) {
    if (applyingFocus_ || !now || now->window() != this)
        return;
    if (const frame::Control* control = ControlOfWidget(now))
        if (control->GetId() != dialog_.GetFocusId()) {
            // Here the flag works the other way: the dialog answers SetFocus through
            // OnFocusChanged, which must not move Qt's focus again.
            applyingFocus_ = true;
            dialog_.SetFocus(control->GetId());
            applyingFocus_ = false;
        }
}

void DialogWindow::OnControlChanged(frame::Control& control) {
    // The control is noted and not synced yet, so a handler can change it several times before the
    // widget is updated. The pointer must stay good until the next FlushPending.
    pending_.insert(&control);
}

void DialogWindow::OnCaptionChanged(frame::Dialog&) {
    setWindowTitle(ToQt(dialog_.GetWindowText()));
}

void DialogWindow::OnFocusChanged(frame::Dialog&) {
    if (applyingFocus_)
        return;
    // A control is enabled before it gets the focus.
    FlushPending();
    ApplyFocus();
}

void DialogWindow::OnVisibilityChanged(frame::Dialog&) {
    // Outside the modal loop the dialog's visibility does not touch the window.
    if (loop_)
        setVisible(dialog_.IsWindowVisible());
}

// Qt calls this for Escape, among others. The base class is not called, since it would hide the
// window at once; the dialog may decide to stay open after the Cancel command.
void DialogWindow::reject() {
    dialog_.OnCommand(frame::kIdCancel);
    AfterEvent();
}

// As with reject, the OK command goes to the dialog, which decides whether it ends.
void DialogWindow::accept() {
    dialog_.OnCommand(frame::kIdOk);
    AfterEvent();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The window goes only when its dialog ends.
    event->ignore();
    if (!dialog_.IsEnded()) {
        // Closing is a request to the dialog. If OnClose ends it, AfterEvent quits the loop; if
        // not, the window simply stays.
        dialog_.OnClose();
        AfterEvent();
    }
}

namespace {

std::vector<std::string> LocalFiles(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls())
        return paths;
    // The path's bytes come from its percent-encoded form: decoding the URL
    // to a text would replace the bytes of a name that is not UTF-8.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.host().isEmpty()) {
            // A URL with a host names a network path, which toLocalFile forms with the host in
            // front: host "server" and path "/share/a" give "//server/share/a".
            paths.push_back(PathFromQt(url.toLocalFile()));
        } else if (url.isLocalFile()) {
            // The fully encoded path is pure ASCII, so toLatin1 loses nothing, and "%FF" then
            // decodes to the single byte 0xFF.
            const QByteArray bytes =
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            if (!bytes.isEmpty())
                paths.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    return paths;
}

} // namespace

// Text, links and other content without local files are not accepted, so the pointer shows that a
// drop will do nothing.
void DialogWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

// Qt asks again as the pointer moves, so the answer must be the same as on entering.
void DialogWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void DialogWindow::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty())
        return;
    event->acceptProposedAction();
    // The dialog gets the files of one drop together, in the order of the URLs.
    dialog_.OnDropFiles(paths);
    AfterEvent();
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events of the whole application. Keys are taken if they go to a widget of
    // this window, if this is the top window, and if no pop-up is open, since an open menu handles
    // its own keys. isWidgetType comes before the cast, which would be wrong for other objects.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && ports_.TopWindow() == this &&
        QApplication::activePopupWidget() == nullptr) {
        if (HandleKey(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Returns true when the dialog used the key, and eventFilter then stops it from reaching the
// widget. Keys without a code, such as the arrows, go straight on to the widget.
bool DialogWindow::HandleKey(QKeyEvent* event) {
    const int key = KeyCodeOf(*event);
    if (key == 0)
        return false;
    frame::KeyPress press;
    press.key = key;
    press.ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    press.shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    press.alt = (event->modifiers() & Qt::AltModifier) != 0;
    // Accelerators come before dialog navigation.
    if (dialog_.PreTranslateKey(press)) {
        AfterEvent();
        return true;
    }
    // The focused control is passed along because the command may depend on it; it is null when
    // the focus is on none. A command of 0 means that the key has no meaning for the dialog, so
    // the widget gets it.
    if (const int command =
            dialog_.KeyCommand(press, ControlOfWidget(QApplication::focusWidget()))) {
        dialog_.OnCommand(command);
        AfterEvent();
        return true;
    }
    return false;
}

} // namespace gui
