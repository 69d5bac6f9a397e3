#pragma once
// One running dialog drawn with Qt widgets: each control of its resource at
// its dialog-unit place as its Qt counterpart, the menu bar of its menu, and
// the events of the widgets handed to the dialog. The dialog's models stay the
// truth; the widgets follow them whenever a change is reported.

#include <QDialog>
#include <QPointer>
#include <map>
#include <set>
#include <vector>

#include "frame/dialog.h"
#include "gui/dialog_units.h"

class QEventLoop;
class QMenu;
class QMenuBar;
class QTreeWidget;

namespace gui {

class QtPorts;

class DialogWindow : public QDialog, public frame::DialogView {
    Q_OBJECT
public:
    DialogWindow(frame::Dialog& dialog, QtPorts& ports, QWidget* parent);
    ~DialogWindow() override;

    frame::Dialog& GetDialog() const { return dialog_; }
    const DialogBaseUnits& BaseUnits() const { return units_; }
    // The area the controls are placed in, below the menu bar.
    QWidget* Client() const { return client_; }
    QMenuBar* MenuBar() const { return menuBar_; }
    // The Qt menu showing a pop-up of the dialog's menu, or none.
    QMenu* MenuOf(const frame::Menu* popup) const;

    // The widget of a control, or none.
    QWidget* Widget(const frame::Control& control) const;
    // The widget of the first control with this number, or none.
    QWidget* WidgetById(int id) const;
    // The rectangle a control's resource asks for, in client pixels.
    QRect ResourceRect(const frame::ControlResource& resource) const;

    // Brings every widget up to date with its model.
    void SyncAll();
    // Brings the widgets of the controls reported changed up to date.
    void FlushPending();
    // The idle notification of this dialog's own loop.
    void KickIdle();
    // After each event handed to the dialog: redraw what changed, and end
    // the loop once the dialog has ended.
    void AfterEvent();
    void SetLoop(QEventLoop* loop) { loop_ = loop; }
    // Gives the keyboard focus to the control the dialog says has it.
    void ApplyFocus();

    // DialogView.
    void OnControlChanged(frame::Control& control) override;
    void OnCaptionChanged(frame::Dialog& dialog) override;
    void OnFocusChanged(frame::Dialog& dialog) override;
    void OnVisibilityChanged(frame::Dialog& dialog) override;

public slots:
    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenuBar();
    QMenu* CreateMenu(frame::Menu& popup, QWidget* parent);
    void FillMenu(QMenu* qmenu, frame::Menu& popup);
    void SyncControl(frame::Control& control);
    void SyncList(frame::ListControl& list, QTreeWidget* tree);
    void OnTreeSelectionChanged(frame::ListControl& list, QTreeWidget* tree);
    void OnButton(int id);
    bool HandleKey(QKeyEvent* event);
    void OnFocusWidgetChanged(QWidget* now);
    const frame::Control* ControlOfWidget(QWidget* widget) const;

    frame::Dialog& dialog_;
    QtPorts& ports_;
    DialogBaseUnits units_;
    QWidget* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    std::map<const frame::Control*, QWidget*> widgets_;
    std::map<const frame::Menu*, QMenu*> menus_;
    std::set<frame::Control*> pending_;
    QMetaObject::Connection focusConnection_;
    QEventLoop* loop_ = nullptr;
    bool syncing_ = false;
    bool applyingFocus_ = false;
};

} // namespace gui
