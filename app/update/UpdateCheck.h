// app/update/: the update check at start-up and the dialog that downloads a newer version.
//
// Asking the update server whether a newer version exists, and handing over to a
// downloaded installer once its publisher's signature has been checked.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

constexpr const char* kProgramVersion = "6.5.0.0";
constexpr const char* kInstallerName = "tunemillconverter_inst.run";
// A signature file is 64 bytes; a larger answer is not one.
constexpr std::uint64_t kMaxSignatureBytes = 1024;

// [Update] in converter.ini.
struct UPDATE_SETTINGS {
    std::string strBaseUrl;
    std::string strPublicKey;  // Base64 of the publisher's raw Ed25519 key
};
UPDATE_SETTINGS DefaultUpdateSettings();

std::string VersionUrl(const UPDATE_SETTINGS& s);
std::string InstallerUrl(const UPDATE_SETTINGS& s);

// True when line is a dotted version ("6", "6.10.0.1") greater than current, part by part.
bool IsNewerVersion(const std::string& line, const std::string& current);

// Downloads the version file into the data folder; true with its first line when that
// names a newer version. Silent; abort ends the transfer at its next progress report.
bool CheckUpdate(const UPDATE_SETTINGS& s, const std::atomic<bool>& abort, std::string& newVersion);

// The downloaded installer (partPath) with its signature (partPath + ".sig"): when the
// signature holds, the installer is moved to the data folder under its own name, made
// executable by its owner, and its path returned. Otherwise both files are removed.
bool AcceptInstaller(const UPDATE_SETTINGS& s, const std::string& partPath, std::string& installer);

// Starts the installer as a program of its own (no shell); false when it did not start.
bool StartInstaller(const std::string& installer);
