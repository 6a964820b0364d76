/*
 * Seals texts with OpenSSL's AES-256-GCM and opens them again under a key read from a file.
 * Opening the box reads that file, or makes it first, and the key then stays in the object for
 * later calls. Sealing lays nonce, ciphertext and tag out in one buffer and encodes it as base64;
 * revealing takes the same layout apart by offsets. A change to the sizes, their order or the
 * prefix would therefore leave values already stored unreadable.
 */
#include "common/secret_box.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/unique_fd.h"
#include "common/user_texts.h"

namespace fiscora {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFileName = "machine.key";

// Lets the smart pointer free the OpenSSL context on every way out, including the throws and early
// returns below.
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

std::string readKeyFile(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    // One byte more than a key, so that a file that is too long shows: 33 bytes read is refused
    // just as 31 is.
    std::string key(kKeySize + 1, '\0');
    const ssize_t got = ::read(fd.get(), key.data(), key.size());
    if (got != static_cast<ssize_t>(kKeySize))
        throw std::runtime_error(user_text::fileFailure(user_text::kDamagedKeyFile, path));
    key.resize(kKeySize);
    return key;
}

// Writes a fresh key under a temporary name and links it into place, so that two processes
// starting at once agree on one key and nobody reads a half-written file.
void createKeyFile(const std::filesystem::path& path)
{
    std::string key(kKeySize, '\0');
    if (RAND_bytes(bytes(key), static_cast<int>(key.size())) != 1)
        throw std::runtime_error(std::string(user_text::kNoRandomData));
    const std::filesystem::path temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    // The mode is given at creation, so the key is at no moment readable by others. O_EXCL refuses
    // a file that already has this name, and the process id in the name keeps two starting
    // processes apart.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw std::runtime_error(
            user_text::fileFailure(user_text::kCannotCreate, temp, std::strerror(errno)));
    // The data is flushed to disk before the final name exists, so that a crash cannot leave that
    // name on an incomplete key.
    const bool written = writeAll(fd.get(), key) && ::fsync(fd.get()) == 0;
    fd.reset();
    // link() does not replace an existing file, as rename() would. EEXIST means another process
    // put its key there first; that key stays and this one is dropped.
    const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    if (!linked)
        throw std::runtime_error(
            user_text::fileFailure(user_text::kCannotCreate, path, std::strerror(errno)));
}

} // namespace

std::filesystem::path SecretBox::defaultKeyFolder()
{
    // An empty variable counts as unset. This folder is taken as it stands, without a "fiscora"
    // subfolder added.
    if (const char* dir = std::getenv(kKeyDirVariable); dir != nullptr && *dir != '\0')
        return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
        return std::filesystem::path(config) / "fiscora";
    const char* home = std::getenv("HOME");
    // Without HOME the folder becomes /.config/fiscora.
    return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "fiscora";
}

SecretBox SecretBox::open(const std::filesystem::path& keyFolder)
{
    std::error_code ec;
    std::filesystem::create_directories(keyFolder, ec);
    if (ec)
        throw std::runtime_error(user_text::fileFailure(user_text::kCannotCreate, keyFolder, ec.message()));
    ::chmod(keyFolder.c_str(), 0700);
    const auto path = keyFolder / kKeyFileName;
    std::string key = readKeyFile(path);
    if (key.empty()) {
        createKeyFile(path);
        // Read back from the file rather than taken from the key just generated, because another
        // process may have won the race and its key is the one that counts.
        key = readKeyFile(path);
    }
    return SecretBox(std::move(key));
}

bool SecretBox::isProtected(std::string_view stored)
{
    // substr() stops at the end of the text, so a value shorter than the prefix simply compares
    // unequal.
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

// Does not look whether the text is sealed already: sealing a sealed value wraps it twice, and one
// reveal() then gives back the inner sealed form.
std::string SecretBox::protect(std::string_view plain) const
{
    // GCM ciphertext is as long as the plain text. Five bytes of text make 12 + 5 + 16 = 33 bytes,
    // with the ciphertext at offset 12 and the tag at 17.
    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    if (RAND_bytes(bytes(sealed), static_cast<int>(kNonceSize)) != 1)
        throw std::runtime_error(std::string(user_text::kNoRandomData));
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // No nonce length is set because 12 bytes is OpenSSL's default for GCM. The tag can be fetched
    // only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), bytes(sealed)) != 1
        || EVP_EncryptUpdate(
               ctx.get(), bytes(sealed) + kNonceSize, &length, bytes(plain), static_cast<int>(plain.size()))
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), bytes(sealed) + kNonceSize + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(),
                               EVP_CTRL_GCM_GET_TAG,
                               static_cast<int>(kTagSize),
                               bytes(sealed) + kNonceSize + plain.size())
               != 1)
        throw std::runtime_error(std::string(user_text::kCannotSeal));
    return std::string(kPrefix) + base64Encode(sealed);
}

std::optional<std::string> SecretBox::reveal(std::string_view stored) const
{
    if (!isProtected(stored))
        return std::string(stored);
    const auto sealed = base64DecodeStrict(stored.substr(kPrefix.size()));
    // 28 bytes is the least a sealed value can have: a sealed empty text is exactly nonce and tag.
    if (!sealed || sealed->size() < kNonceSize + kTagSize)
        return std::nullopt;
    const std::size_t cipherSize = sealed->size() - kNonceSize - kTagSize;
    std::string plain(cipherSize, '\0');
    std::string tag = sealed->substr(kNonceSize + cipherSize);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update step already writes text into the buffer, but only the final step compares the
    // tag. The text must not leave this function before that succeeds; a wrong key or a changed
    // byte ends in nullopt.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), bytes(*sealed)) != 1
        || EVP_DecryptUpdate(
               ctx.get(), bytes(plain), &length, bytes(*sealed) + kNonceSize, static_cast<int>(cipherSize))
               != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &length) != 1)
        return std::nullopt;
    return plain;
}

} // namespace fiscora
