// DOS wildcard matching: a pattern becomes an 11-character template (name and extension fields).
#pragma once

#include <string>
#include <string_view>

namespace dosfs {

// The 11-character template of `pattern` (code page 437, any case): name field 8, extension
// field 3, blank padded, letters upper-cased; "*" fills the rest of its field with "?"; characters
// past a field's end are dropped. A pattern without a dot has a blank extension field, so "*"
// matches only names without an extension, as in DOS.
std::string WildcardTemplate(std::string_view pattern);

// Whether the DOS name `name` ("." and ".." included) matches the template.
bool MatchesTemplate(std::string_view template_11, std::string_view name);

// WildcardTemplate then MatchesTemplate.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace dosfs
