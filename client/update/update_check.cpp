/*
 * Finds out whether a newer build is offered, and fetches and starts the updater program.
 * CheckForUpdate stores the server's description in the program folder, reads the build from its
 * second line and compares it with the fourth part of the running version. RunUpdater is a
 * separate step that does not repeat this check: it downloads the updater and its signature,
 * verifies them, and only then sets the execute permission and starts the program. Both go through
 * download, which blocks the calling thread, and report failures as plain false.
 */
#include "client/update/update_check.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "common/base64.h"
#include "common/detached_start.h"
#include "common/text_codec.h"

namespace fiscora::client::update {
namespace {

// The description is requested under this lower-case name but stored under the capitalised one
// below; on a case-sensitive system the two are not interchangeable.
constexpr std::string_view kDescriptionName = "fiscora.upd";
constexpr std::string_view kLocalDescriptionName = "Fiscora.upd";
constexpr std::string_view kUpdaterName = "Updora.exe";
constexpr std::string_view kSignatureSuffix = ".sig";
constexpr std::string_view kUpdaterProtocolVersion = "2.5";
constexpr std::string_view kDownloadFailed = "Hiba történt a frissítő program letöltése közben!";

struct CurlCleanup
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* file)
{
    // fwrite counts items while libcurl expects bytes, hence the multiplication. A result smaller
    // than what was delivered, as on a full disk, makes libcurl abort the transfer.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Fetches one address into one file and waits until it has finished. Only https is spoken and
// the server's certificate is always verified (an extra CA bundle may come from SSL_CERT_FILE).
bool download(const std::string& address, const std::filesystem::path& target, long timeoutSeconds)
{
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    // Opening with "wb" empties an existing target before anything is transferred. After a failure
    // an empty or partial file remains, so callers must go by the return value and not by the
    // file's presence.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(target.c_str(), "wb"));
    if (!curl || !file)
        return false;
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // Without this an HTTP error such as 404 would count as success and the error page would be
    // stored as the file.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Connecting gets at most ten seconds of the whole allowance: 30 gives 10, while 5 stays 5.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, std::min(timeoutSeconds, 10L));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, bundle);
    const bool transferred = curl_easy_perform(curl.get()) == CURLE_OK;
    // Closing can still fail when buffered bytes cannot be written, so its result counts too.
    // release() hands the file over first, otherwise the deleter would close it a second time.
    return std::fclose(file.release()) == 0 && transferred;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The lines are views into text, which must outlive them. A final line feed adds no empty line:
// "a\r\nb\n" gives "a" and "b", whereas "a\n\nb" gives three lines.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A decimal integer as a whole (blanks around it allowed, no sign, at most nine digits); 0 for
// anything else, as the system reads build numbers.
int parseBuild(std::string_view text)
{
    text = trimBlanks(text);
    // Nine digits stay below the limit of a 32-bit int, 2147483647; ten might not.
    if (text.size() > 9 || text.starts_with('-'))
        return 0;
    return parseWholeNumber<int>(text).value_or(0);
}

} // namespace

std::string UpdateConfig::builtInPublicKey()
{
    return FISCORA_UPDATE_PUBLIC_KEY;
}

int buildNumber(std::string_view fileVersion)
{
    for (int part = 0; part < 3; ++part) {
        const auto dot = fileVersion.find('.');
        if (dot == std::string_view::npos)
            return 0;
        fileVersion.remove_prefix(dot + 1);
    }
    return parseBuild(fileVersion.substr(0, fileVersion.find('.')));
}

std::string updateAddress(const UpdateConfig& config, std::string_view fileName)
{
    return config.baseUrl + "/update/" + std::string(fileName);
}

int newestBuild(std::string_view description)
{
    const auto lines = splitLines(description);
    // "x\n43\ny" gives 43, but "x\n43\n" has only two lines and gives 0, so a description cut
    // short after the number is not believed.
    return lines.size() > 2 ? parseBuild(lines[1]) : 0;
}

bool CheckForUpdate(const UpdateConfig& config)
{
    // Without a server address the check is off and the stored description stays untouched.
    if (config.baseUrl.empty())
        return false;
    const auto local = config.programFolder / kLocalDescriptionName;
    const int newest = download(updateAddress(config, kDescriptionName), local, config.timeoutSeconds)
                           ? newestBuild(readWholeFile(local))
                           : 0;
    // A failed download counts as build 0, and no build number is below 0, so the answer is then
    // false. Build 42 against 43 gives true, 42 against 42 false.
    return buildNumber(config.fileVersion) < newest;
}

bool verifyDetachedSignature(const std::filesystem::path& file,
                             std::string_view signature,
                             std::string_view publicKey)
{
    const auto key = base64DecodeStrict(publicKey);
    // An Ed25519 public key has 32 raw bytes and a signature 64. An absent or truncated signature
    // file is therefore turned down here.
    if (!key || key->size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument must be null, since Ed25519 does its own hashing. OpenSSL also offers it
    // only as a one-shot call, which is why the whole file is read into memory.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    const std::string content = readWholeFile(file);
    // OpenSSL may return 0 or a negative number on failure, so only a comparison with 1 means a
    // valid signature.
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(content.data()),
                            content.size())
           == 1;
}

bool RunUpdater(const UpdateConfig& config, UserPort& userPort, std::string_view applicationTitle)
{
    const auto updater = config.programFolder / kUpdaterName;
    const auto signatureFile =
        config.programFolder / (std::string(kUpdaterName) + std::string(kSignatureSuffix));
    // The downloads run one after the other, each with its own timeout, so waiting can take twice
    // timeoutSeconds. The signature is not requested if the updater did not arrive.
    const bool fetched =
        !config.baseUrl.empty()
        && download(updateAddress(config, kUpdaterName), updater, config.timeoutSeconds)
        && download(updateAddress(config, std::string(kUpdaterName) + std::string(kSignatureSuffix)),
                    signatureFile,
                    config.timeoutSeconds);
    // Only a file the maker signed is ever made executable and started.
    if (!fetched || !verifyDetachedSignature(updater, readWholeFile(signatureFile), config.publicKey)
        || ::chmod(updater.c_str(), 0700) != 0
        || startDetached(updater,
                         {"Fiscora",
                          config.programPath.string(),
                          updateAddress(config, kDescriptionName),
                          std::to_string(buildNumber(config.fileVersion)),
                          std::string(kUpdaterProtocolVersion)})) {
        userPort.messageBox(kDownloadFailed, applicationTitle, MessageIcon::Error);
        return false;
    }
    return true;
}

} // namespace fiscora::client::update
