#pragma once
// Command numbers and string numbers of the framework itself.

namespace frame {

// Dialog results and the dialog base's own commands.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// A control without a number of its own (labels, lines).
inline constexpr int kNoControlId = 65535;

// File and application commands.
inline constexpr int kIdFileNew = 57600;
inline constexpr int kIdFileOpen = 57601;
inline constexpr int kIdFileClose = 57602;
inline constexpr int kIdFileSave = 57603;
inline constexpr int kIdFileSaveAs = 57604;
inline constexpr int kIdFileMru1 = 57616;
inline constexpr int kIdFileMruLast = 57631;
inline constexpr int kIdAppExit = 57665;
inline constexpr int kIdHelp = 57670;

// Commands from this number up are the framework's own and are never greyed
// for want of a handler.
inline constexpr int kFirstFrameworkCommand = 61440;

// System commands.
inline constexpr int kScClose = 0xF060;

// Strings of the framework.
inline constexpr int kIdsOpenFile = 61440;
inline constexpr int kIdsSaveFile = 61441;
inline constexpr int kIdsAllFilter = 61442;
inline constexpr int kIdsUntitled = 61443;

} // namespace frame
