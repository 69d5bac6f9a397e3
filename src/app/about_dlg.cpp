/*
 * Shows the About box: the constructor passes the dialog template to the base class, and
 * OnInitDialog later sets the title and date from the application's string resources and the notes
 * from the fixed list in NotesText.
 */
#include "app/about_dlg.h"

#include "app/resources.h"
#include "frame/application.h"

CAboutDlg::CAboutDlg(frame::Dialog* parent) : frame::Dialog(res::AboutDialog(), parent) {}

std::string CAboutDlg::NotesText() {
    // Adjacent literals with no comma between them are one entry, so a long note split over
    // several source lines still gets a single line end.
    static const char* const lines[] = {
        "Hi everybody!",
        "This program is freware. Enjoy it.",
        "",
        "Whats new",
        "=========",
        "Ver 0.91 :",
        " - Calculates also KEL CRC (last four bytes in the flash)",
        " - Is possible to add one or more tone(s) from file(s)",
        "",
        "Known bugs:",
        " - TEXT chunk export/import works only with some versions of KEL (probably N51/61xx). If "
        "anybody "
        "knows the format of others TEXT chunks, please let me know!",
        "",
        " - TONE chunk will probably works with any version of KEL, but you can mix tones only "
        "with the same "
        "format! KEL Manager does not any format testing!",
        "",
        "If anybody has any sugestion about KEL Manager or any information about KEL chunks "
        "format, please "
        "TELL me!!!",
        "",
        "P.S.: Sorry for my English ...",
    };
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool CAboutDlg::OnInitDialog() {
    frame::Dialog::OnInitDialog();
    frame::Application* app = frame::CurrentApplication();
    // Without a current application both strings stay empty, and the title control then shows just
    // the separator " - ".
    const std::string title = app ? app->LoadString(res::IDS_APP_TITLE) : std::string();
    const std::string date = app ? app->LoadString(res::IDS_APP_DATE) : std::string();
    SetDlgItemText(res::IDC_ABOUT_TITLE, title + " - " + date);
    SetWindowText(title);
    SetDlgItemText(res::IDC_ABOUT_NOTES, NotesText());
    return true;
}
