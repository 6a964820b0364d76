/*
 * Picks the encoding by testing UTF-8 first, so plain ASCII text passes unchanged.
 */
#include "client/store/ini_text.h"

#include "common/text_codec.h"

namespace fiscora::client::store {

std::string iniTextToUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return cp1250ToUtf8(bytes);
}

} // namespace fiscora::client::store
