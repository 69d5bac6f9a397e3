#include "app/file_dialog_text.h"

#include "frame/application.h"

bool CFileDialogText::OnInitDialog() {
    frame::FileDialog::OnInitDialog();
    // A number without a text gives an empty caption.
    frame::Application* app = frame::CurrentApplication();
    SetCaption(app ? app->LoadString(captionId_) : std::string());
    return false;
}
