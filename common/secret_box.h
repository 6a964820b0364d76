#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fiscora {

/// Protection of secrets at rest (passwords, signing and exchange keys). Values are sealed with
/// AES-256-GCM under a random machine key kept in a file that only its owner can read, outside
/// the program folder, so that a copied program folder or database does not carry the key.
///
/// Stored form: the prefix "fscsec1:" followed by base64 of nonce (12 bytes), ciphertext and tag
/// (16 bytes). A stored value without the prefix is plain text written by someone else, and is
/// read as it stands.
class SecretBox
{
public:
    static constexpr std::string_view kPrefix = "fscsec1:";

    /// Environment variable that names the folder of the key file (tests, special installations).
    static constexpr const char* kKeyDirVariable = "FISCORA_KEY_DIR";

    /// The key folder: $FISCORA_KEY_DIR, else $XDG_CONFIG_HOME/fiscora, else ~/.config/fiscora.
    static std::filesystem::path defaultKeyFolder();

    /// Opens the machine key in the folder, creating folder (0700) and key file (0600) on first
    /// use. Throws std::runtime_error when the key can be neither read nor made.
    static SecretBox open(const std::filesystem::path& keyFolder = defaultKeyFolder());

    static bool isProtected(std::string_view stored);

    /// Seals a value into the stored form; a fresh nonce every time.
    std::string protect(std::string_view plain) const;

    /// The plain value of a stored value: unsealed when protected, the text itself otherwise.
    /// nullopt when the value is protected but does not open with this key (another machine's
    /// key, or damaged text).
    std::optional<std::string> reveal(std::string_view stored) const;

private:
    explicit SecretBox(std::string key)
        : m_key(std::move(key))
    {}

    std::string m_key; // 32 bytes
};

} // namespace fiscora
