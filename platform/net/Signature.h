// Code signatures of downloaded files: Ed25519 detached signatures (OpenSSL).
#pragma once
#include <string>

// True when signature (64 raw bytes) is a valid Ed25519 signature of the whole file by
// publicKey (32 raw bytes).
bool VerifyFileSignature(const std::string& path, const std::string& signature, const std::string& publicKey);

// Standard Base64 (padding required, blanks around it ignored); false for anything else.
bool DecodeBase64(const std::string& text, std::string& out);
