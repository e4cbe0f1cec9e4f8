// installer.h - Quelo_PP_Installer: installs post packages into the host's
// shared folder.
//
// A post package is a zip archive whose extension holds "quelopstzip" and whose
// name carries the host version it is made for ("..._v2019.quelopstzip"). For
// each package path on the command line the installer finds that version's
// shared folder in the registry and extracts the package's files there. It
// speaks only through message boxes: on POSIX they go to standard error, and a
// question is asked on the terminal when there is one. Tests queue the answers
// in `g_installer` and read every box shown from it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// Message box flags and answers.
enum : unsigned {
    INST_MB_OK = 0x0,
    INST_MB_YESNO = 0x4,
    INST_MB_SYSTEMMODAL = 0x1000,
    INST_MB_TOPMOST = 0x40000,
};
enum : int { INST_IDOK = 1, INST_IDYES = 6, INST_IDNO = 7 };

// One message box as shown.
struct InstallerMessage {
    std::wstring text;
    std::wstring caption;
    unsigned flags = 0;
    int answer = 0;
};

// The installer's module-wide state: what it showed, and the answers queued for
// its questions when `scripted` (tests).
struct InstallerState {
    std::vector<InstallerMessage> shown;
    bool scripted = false;
    std::deque<int> answers;
    int unanswered = 0;                 // scripted questions that found no answer
    int incomplete = 0;                 // packages of the run not installed whole
    bool whole = false;                 // the last package: every file installed or kept at the user's No
    int failed_files = 0;               // the last package: files refused or failed
};
extern InstallerState g_installer;
void installer_reset();

// Caption of every package message, and the registry key the version name is
// appended to.
extern const wchar_t* const INSTALLER_CAPTION;
extern const wchar_t* const INSTALLER_REGISTRY_ROOT;

// Package key -> host version name, searched in key order.
extern const std::map<std::wstring, std::wstring> PackageVersionTable;

// The whole program: installs every package of the command line; returns 0
// when each was installed whole (or none was given), else 1.
int InstallerMain(const std::wstring& command_line);

std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line);
void ShowLaunchMessage();
bool InstallPostPackage(const std::wstring& package_path);
bool InstallPostFiles(const std::wstring& package_path, const std::wstring& version_name);
// Root is a registry root name such as "HKEY_CURRENT_USER".
bool ReadRegistryString(const std::wstring& root, const std::wstring& sub_key, const std::wstring& value_name,
                        std::wstring& value);
// A message box: OK only unless the flags ask for Yes and No; returns the answer.
int ShowMessage(const std::wstring& text, const std::wstring& caption,
                unsigned flags = INST_MB_TOPMOST | INST_MB_SYSTEMMODAL);
