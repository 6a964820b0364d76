#pragma once

#include <string>

namespace fiscora::bench {

/// The baseline of the HTTPS benchmarks: one POST on a fresh libcurl handle with the client's TLS
/// settings (CA from SSL_CERT_FILE) and XML headers; the reply body. Throws on a failed transfer.
std::string barePost(const std::string& url, const std::string& body);

/// `barePost` that also requires the reply's funcCode to be OK (throws otherwise, with the reply's
/// message), so that a baseline of failed requests never passes for a fast one.
std::string barePostOk(const std::string& url, const std::string& body);

/// The text of the first element written exactly as <name>...</name>; empty when absent.
std::string elementText(const std::string& xml, const std::string& name);

} // namespace fiscora::bench
