/*
 * Builds the web address of a Drive folder, refusing ids that could alter the link and naming the
 * account only when isEmailAddress accepts it.
 */
#include "Model/DriveLink.hpp"

#include <algorithm>

#include "Model/EmailSettings.hpp"
#include "Model/SyncUnit.hpp"
#include "System/ASCII.hpp"

namespace dorovuzeze {

using ascii::isAlphanumeric;
namespace DriveLink {

std::optional<std::string> folder(const DriveLocation& location, const std::optional<std::string>& accountEmail) {
    const std::string& id = location.id;
    if (id.empty() || id.size() > 200) return std::nullopt;
    // With "/", "?", "#" and "%" ruled out, the id stays a single path segment and needs no
    // escaping below.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return isAlphanumeric(c) || c == '-' || c == '_'; }))
        return std::nullopt;
    std::string url = "https://drive.google.com";
    url += id == "root" ? "/drive/my-drive" : "/drive/folders/" + id;
    if (accountEmail && isEmailAddress(*accountEmail)) {
        // Everything but unreserved characters and "@" is escaped, so a "+" stays a plus and
        // "&", "=" or "#" cannot add to or cut the query.
        url += "?authuser=";
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : *accountEmail) {
            if (isAlphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
                url += static_cast<char>(c);
            } else {
                url += '%';
                // The high four bits give the first digit and the low four the second: "+" is
                // 0x2B, so it becomes %2B. The unsigned loop variable keeps both indexes within 0
                // to 15.
                url += hex[c >> 4];
                url += hex[c & 15];
            }
        }
    }
    return url;
}

}  // namespace DriveLink

}  // namespace dorovuzeze
