#pragma once
// Runs the whole program with the Qt ports: the session acts as the user
// while the main window's loop runs, with real widgets, keys, mouse clicks
// and drops. Modal windows that a step opens are answered by actions queued
// beforehand with OnNextModal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/demo_image.h"
#include "app/kel_app.h"
#include "app/kel_dlg.h"
#include "app/resources.h"
#include "frame/ids.h"
#include "gui/dialog_window.h"
#include "gui/qt_ports.h"
#include "gui/qt_text.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace gui_test {

inline constexpr char kAppName[] = "Nokia KEL Manager Beta 0.91";

// Lets the loop run for a while, so that it blocks and the idle pass runs.
inline void Settle(int ms = 20) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline std::string Std(const QString& text) {
    return text.toStdString();
}

// The window of a running dialog resource, or none.
inline gui::DialogWindow* RunningWindow(int resourceId) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<gui::DialogWindow*>(w))
            if (window->isVisible() && window->GetDialog().GetResourceId() == resourceId)
                return window;
    return nullptr;
}

template <typename T> T* Control(gui::DialogWindow& window, int id) {
    T* widget = qobject_cast<T*>(window.WidgetById(id));
    EXPECT_NE(widget, nullptr) << "no widget for control " << id;
    return widget;
}

inline void SaveScreenshot(const QPixmap& pixmap, const std::string& name) {
    QDir().mkpath(QStringLiteral(KEL_SCREENSHOT_DIR));
    const QString path = QStringLiteral(KEL_SCREENSHOT_DIR "/") + QString::fromStdString(name);
    EXPECT_TRUE(pixmap.save(path, "PNG")) << "cannot write " << Std(path);
}

inline void SaveScreenshot(QWidget& widget, const std::string& name) {
    SaveScreenshot(widget.grab(), name);
}

inline QString Text(gui::DialogWindow& window, int id) {
    QLineEdit* edit = Control<QLineEdit>(window, id);
    return edit ? edit->text() : QString();
}

// Drops files on a widget as a file manager does: a "text/uri-list" of
// file URLs that carry each path's bytes percent-encoded.
inline void Drop(QWidget& target, const std::vector<std::string>& paths) {
    QByteArray list;
    for (const std::string& p : paths)
        list += "file://" +
                QByteArray(p.data(), static_cast<qsizetype>(p.size())).toPercentEncoding("/") +
                "\r\n";
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), list);
    const QPoint at(target.width() / 2, target.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the window refuses the drag";
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
}

inline void ClickExit(CKELDlg& main, gui::DialogWindow& window) {
    QTest::mouseClick(Control<QPushButton>(window, frame::kIdAppExit), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(main.IsEnded());
}

// Clicks a row's first cell, as the user selects it.
inline void ClickRow(QTreeWidget* tree, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                      tree->visualItemRect(item).center());
}

inline void DoubleClickRow(QTreeWidget* tree, int row) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The rows of a list widget as "cell|cell|...".
inline std::vector<std::string> TreeRows(QTreeWidget* tree) {
    std::vector<std::string> rows;
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        std::string line;
        for (int c = 0; c < tree->columnCount(); ++c)
            line += (c ? "|" : "") + Std(tree->topLevelItem(r)->text(c));
        rows.push_back(line);
    }
    return rows;
}

// The items of a Qt menu as "text=1" or "text=0" ("-" for separators).
inline std::vector<std::string> MenuStates(QMenu* menu) {
    std::vector<std::string> states;
    for (QAction* action : menu->actions())
        states.push_back(action->isSeparator()
                             ? "-"
                             : Std(action->text()) + "=" + (action->isEnabled() ? "1" : "0"));
    return states;
}

inline QAction* MenuAction(QMenu* menu, int command) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && !action->menu() && action->data().toInt() == command)
            return action;
    return nullptr;
}

class GuiTest : public ::testing::Test {
protected:
    using Session = std::function<void(CKELDlg&, gui::DialogWindow&)>;

    // Each test starts without the recent files of the tests before it.
    GuiTest() { std::remove(gui::QtSettingsStore::DefaultPath().c_str()); }

    // Starts the program with these arguments; session drives the main
    // window once it shows. The main window must have ended when it returns.
    void Run(const std::vector<std::string>& args, Session session) {
        gui::QtPorts ports(false);
        ports_ = &ports;
        bool started = false;
        QObject::connect(&ports, &gui::QtPorts::dialogShown, &ports, [&](gui::DialogWindow* w) {
            if (started || w->GetDialog().GetResourceId() != res::IDD_KEL_DIALOG)
                return;
            started = true;
            QTimer::singleShot(0, w, [&, w] {
                auto* main = dynamic_cast<CKELDlg*>(&w->GetDialog());
                ASSERT_NE(main, nullptr);
                Settle();
                session(*main, *w);
                if (!main->IsEnded()) {
                    ADD_FAILURE() << "main window still open after its session";
                    main->EndDialog(frame::kIdCancel);
                    w->AfterEvent();
                }
            });
        });
        // A step that waits for a window that never comes must not hang the run.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            std::fprintf(stderr, "gui test timed out\n");
            std::abort();
        });
        watchdog.start(60000);
        // Hands each new modal window to the next queued action. The action
        // runs from a timer of its own, so that windows it opens in turn are
        // found too.
        QTimer poll;
        poll.setInterval(5);
        QPointer<QWidget> unexpected;
        int unexpectedFor = 0;
        QObject::connect(&poll, &QTimer::timeout, [this, &unexpected, &unexpectedFor] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == RunningWindow(res::IDD_KEL_DIALOG))
                return;
            for (const QPointer<QWidget>& seen : handled_)
                if (seen == modal)
                    return;
            if (modalActions_.empty()) {
                // A window nobody waits for fails the test and is closed.
                if (unexpected != modal) {
                    unexpected = modal;
                    unexpectedFor = 0;
                } else if (++unexpectedFor == 200) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    ADD_FAILURE() << "unexpected window " << Std(modal->objectName()) << ": "
                                  << (box ? Std(box->text()) : std::string());
                    if (auto* dialog = qobject_cast<QDialog*>(modal))
                        dialog->reject();
                }
                return;
            }
            handled_.emplace_back(modal);
            auto action = std::move(modalActions_.front());
            modalActions_.erase(modalActions_.begin());
            QPointer<QWidget> target(modal);
            QTimer::singleShot(0, modal, [action, target] {
                if (target)
                    action(target);
            });
        });
        poll.start();
        CKELApp program(ports);
        app = &program;
        program.Run(args);
        app = nullptr;
        ports_ = nullptr;
        EXPECT_TRUE(started) << "the main window never showed";
        EXPECT_TRUE(modalActions_.empty())
            << modalActions_.size() << " queued modal action(s) unused";
        modalActions_.clear();
    }

    // Queues an action for the next modal window that opens (other than the
    // main window); it must close that window. Actions run in the order queued.
    void OnNextModal(std::function<void(QWidget*)> action) {
        modalActions_.push_back(std::move(action));
    }

    // Answers the next message box with a button, recording its text.
    void AnswerMessage(QMessageBox::StandardButton button, std::string* text = nullptr,
                       std::string* caption = nullptr) {
        OnNextModal([=](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box, got " << Std(w->objectName());
            if (text)
                *text = Std(box->text());
            if (caption)
                *caption = Std(box->windowTitle());
            QAbstractButton* b = box->button(button);
            ASSERT_NE(b, nullptr) << "message box has no such button: " << Std(box->text());
            QTest::mouseClick(b, Qt::LeftButton);
        });
    }

    std::string WriteImage(const std::string& name, const test::Bytes& bytes) {
        std::string path = dir.File(name);
        test::WriteFile(path, bytes);
        return path;
    }

    // The demo image, written to a file of this test.
    std::string WriteDemo(const std::string& name = "demo.fls") {
        CkelNokiaFlash doc;
        EXPECT_TRUE(BuildDemoImage(doc));
        std::string path = dir.File(name);
        EXPECT_TRUE(doc.OnSaveDocument(path));
        return path;
    }

    // A small image whose header names its version line, so that images
    // can be told apart by their fields.
    std::string WriteNamed(const std::string& name, const std::string& version) {
        return WriteImage(name, test::ImageBuilder()
                                    .Mcu(65536)
                                    .Header({version, "01-02-00", "NSM-1"}, "KELP")
                                    .Chunk("TEXT", "t1", test::EndRecordBytes())
                                    .End()
                                    .WithValidImageChecksum()
                                    .Build());
    }

    // The widget that gets the window's keys.
    static QWidget* FocusOf(QWidget& window) {
        QWidget* focus = window.focusWidget();
        return focus ? focus : &window;
    }

    QMenu* PopupHolding(CKELDlg& main, gui::DialogWindow& window, int command) {
        frame::Menu* popup = main.GetMenu()->FindPopupHolding(command);
        EXPECT_NE(popup, nullptr);
        return window.MenuOf(popup);
    }

    // Opens a pop-up of the menu bar as the user does; its update pass runs.
    QMenu* OpenMenu(CKELDlg& main, gui::DialogWindow& window, int command) {
        QMenu* menu = PopupHolding(main, window, command);
        if (!menu)
            return nullptr;
        window.MenuBar()->setActiveAction(menu->menuAction());
        QTest::qWait(10);
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }

    void CloseMenus(gui::DialogWindow& window) {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        window.MenuBar()->setActiveAction(nullptr);
        Settle();
    }

    test::TempDir dir;
    CKELApp* app = nullptr;
    gui::QtPorts* ports_ = nullptr;

private:
    std::vector<std::function<void(QWidget*)>> modalActions_;
    std::vector<QPointer<QWidget>> handled_;
};

} // namespace gui_test
