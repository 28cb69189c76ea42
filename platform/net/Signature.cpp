/*
 * Checks a detached Ed25519 signature over a file's contents, and turns Base64 text into raw
 * bytes. The verifier loads the whole file into memory, because OpenSSL's Ed25519 takes the
 * message in one call and not in pieces. A wrong length, an unreadable file and a mismatch all
 * give the same false.
 */
#include "platform/net/Signature.h"

#include "platform/core/TextCodec.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr long kMaxFileBytes = 1L << 30;  // an installer larger than this is not ours

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& data)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data.resize(static_cast<size_t>(size));
        // An empty file counts as read; data() may be null then, so fread is skipped.
        ok = size == 0 || std::fread(data.data(), 1, data.size(), f) == data.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace

bool VerifyFileSignature(const std::string& path, const std::string& signature, const std::string& publicKey)
{
    if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes)
        return false;
    std::vector<unsigned char> data;
    if (!ReadWholeFile(path, data))
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()), kKeyBytes),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: 0 is a mismatch and a negative value another error, so the result must
    // not be used as a plain truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), kSignatureBytes,
                            data.data(), data.size()) == 1;
}

bool DecodeBase64(const std::string& text, std::string& out)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    // With two leading blanks, "QUI=" and a newline, b is 2 and e is 5, so 4 characters are kept.
    std::string s = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    return !s.empty() && Base64Decode(s, out);
}
