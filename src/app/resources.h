/*
 * Gives names to the numbers that tie the program's code to its resource data and declares
 * accessors that hand out the tables by const reference. Strings, dialogs, controls and commands
 * are numbered separately, so the same value can occur in several groups and means something only
 * together with the kind of resource it is used for.
 */
#pragma once
// The program's resources as data: string table, dialogs 100, 102 and 103,
// menu 130, accelerator table 128 and the icon numbers.

#include "frame/resource.h"

namespace res {

// Resource numbers.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_KEL_DIALOG = 102;
inline constexpr int IDD_DETAILS = 103;
// IDS_DOC_STRINGS has the same value under a constant of its own, so changing one does not move
// the other.
inline constexpr int IDR_MAINFRAME = 128; // icon, accelerators, document template
inline constexpr int IDR_MENU = 130;
inline constexpr int IDI_PICTURE = 8004;

// Strings.
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDS_APP_TITLE = 102;
inline constexpr int IDS_APP_DATE = 103;
inline constexpr int IDS_DOC_STRINGS = 128;
inline constexpr int IDS_CAPTION_EXPLODE = 129;
inline constexpr int IDS_CAPTION_SAVE_MCU = 130;
inline constexpr int IDS_CAPTION_SAVE_KEL = 131;
inline constexpr int IDS_CAPTION_EXPORT_TONES = 132;
inline constexpr int IDS_CAPTION_IMPORT_TONES = 133;
inline constexpr int IDS_CAPTION_ADD_TONES = 134;
inline constexpr int IDS_CAPTION_EXPORT_PO = 135;
inline constexpr int IDS_CAPTION_IMPORT_PO = 136;
inline constexpr int IDS_CAPTION_EXPORT_CSV = 137;
inline constexpr int IDS_CAPTION_IMPORT_CSV = 138;
inline constexpr int IDS_APP_NAME = 57344;

// Controls of the main window.
inline constexpr int IDC_MODEL = 1008;
inline constexpr int IDC_VERSION = 1014;
inline constexpr int IDC_DATE = 1016;
inline constexpr int IDC_PACKAGE = 1015;
inline constexpr int IDC_PATH = 1007;
inline constexpr int IDC_CHUNKS = 1010;
inline constexpr int IDC_STATUS = 1009;
inline constexpr int IDC_PICTURE = 1011;

// Controls of the About box and the details dialog.
inline constexpr int IDC_ABOUT_TITLE = 1012;
inline constexpr int IDC_ABOUT_NOTES = 1015;
inline constexpr int IDC_DETAILS_SUMMARY = 1014;
inline constexpr int IDC_DETAILS_LIST = 1010;
inline constexpr int IDC_DETAILS_COPY = 3;

// Commands of the main window.
inline constexpr int ID_TEXT_EXPORT = 1009;
inline constexpr int ID_TEXT_IMPORT = 1010;
inline constexpr int ID_EXPLODE_FLASH = 1011;
inline constexpr int ID_DETAILS = 1013;
inline constexpr int ID_ABOUT = 32772;
inline constexpr int ID_EXPORT_MCU = 32775;
inline constexpr int ID_EXPORT_KEL = 32776;
inline constexpr int ID_TONE_EXPORT = 32777;
inline constexpr int ID_TONE_IMPORT = 32778;
inline constexpr int ID_REMOVE_MCU = 32779;
inline constexpr int ID_UPDATE_ALL_CRCS = 32780;
inline constexpr int ID_TONE_ADD = 32781;
inline constexpr int ID_TEXT_EDIT = 32782;
inline constexpr int ID_TEXT_EXPORT_PO = 32783;
inline constexpr int ID_TEXT_IMPORT_PO = 32784;
inline constexpr int ID_TEXT_EXPORT_CSV = 32785;
inline constexpr int ID_TEXT_IMPORT_CSV = 32786;
// 16 is 0x10. Windows uses the low four bits of a system command itself, so a number for the
// system menu must leave them zero.
inline constexpr int IDM_ABOUTBOX = 16; // system menu

const frame::StringTable& StringTable();
const frame::DialogResource& AboutDialog();
const frame::DialogResource& MainDialog();
const frame::DialogResource& DetailsDialog();
const frame::MenuResource& MainMenu();
const frame::AcceleratorTable& MainAccelerators();

} // namespace res
