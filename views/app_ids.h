#pragma once

#include <wx/defs.h>
#include <wx/event.h>

// Command ids of the menus, accelerators and controls. The program's own
// command numbers lie above the toolkit's id range (0 to 32767), so each is
// shifted down by a fixed amount; Cmd(32879) is the Next command.
namespace ids {
constexpr int Cmd(int number) { return number - 20000; }
constexpr int Number(int cmd) { return cmd + 20000; }
constexpr int kNext = Cmd(32879);
constexpr int kBack = Cmd(32880);
// Exit (57665) and About (57664) lie above the toolkit's range of menu
// ids; its own standard ids stand in for them.
constexpr int kExit = wxID_EXIT;
constexpr int kSave = Cmd(32860);
constexpr int kStartScan = Cmd(32863);
constexpr int kStop = Cmd(32871);
constexpr int kHelp = Cmd(32878);
constexpr int kAbout = wxID_ABOUT;
constexpr int kHomepage = Cmd(32886);
constexpr int kStatusLink = 1145;
constexpr int kLookFirst = Cmd(32833);
constexpr int kLookDefault = Cmd(32839);
constexpr int kLookLast = Cmd(32842);

// Source page (dialog 241).
constexpr int kPathEdit = 1042;
constexpr int kBrowse = 1034;
constexpr int kPageNext = 1035;
constexpr int kStandard = 1058;
constexpr int kAdvanced = 1059;
constexpr int kPathLabel = 1053;
constexpr int kModeLabel = 1132;
constexpr int kStandardText = 1137;
constexpr int kAdvancedText = 1138;

// Progress window (dialog 179).
constexpr int kProgressTitle = 1135;
constexpr int kActivityLine = 1056;
constexpr int kStepLine = 1053;
constexpr int kDetailLine = 1057;
constexpr int kProgressBar = 1055;
constexpr int kAnimation = 1054;
constexpr int kProgressStop = 2;

// Folder view.
constexpr int kFolderCaption = 3033;
constexpr int kFolderTree = 4101;

// About box (dialog 198) link buttons.
constexpr int kAboutWeb = 1095;
constexpr int kAboutMail1 = 1093;
constexpr int kAboutMail2 = 1096;
}  // namespace ids

// The private messages between the panes and the frame. The event's id
// carries the message number; GetExtraLong() the tree item where one is
// passed.
namespace uwm {
constexpr int kShowFolder = 1224;
constexpr int kShowItem = 1225;
constexpr int kStepNext = 1324;
constexpr int kStepBack = 1334;
constexpr int kScanFinished = 1524;
constexpr int kStop = 1525;
}  // namespace uwm

wxDECLARE_EVENT(EVT_UWM_SHOW_FOLDER, wxCommandEvent);
wxDECLARE_EVENT(EVT_UWM_SHOW_ITEM, wxCommandEvent);
wxDECLARE_EVENT(EVT_UWM_STEP_NEXT, wxCommandEvent);
wxDECLARE_EVENT(EVT_UWM_STEP_BACK, wxCommandEvent);
wxDECLARE_EVENT(EVT_UWM_SCAN_FINISHED, wxCommandEvent);
wxDECLARE_EVENT(EVT_UWM_STOP, wxCommandEvent);
