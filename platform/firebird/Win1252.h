// The database speaks WIN1252; everything else in the server speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace fb {

// Throws fb::Error when the text is not valid UTF-8 or holds a character WIN1252 cannot
// represent: never a silent '?'.
std::string Utf8ToWin1252(std::string_view utf8);
// The same into out, whose room is kept from one call to the next.
void AssignUtf8AsWin1252(std::string_view utf8, std::string& out);
// The same check, without making the converted text.
void CheckWin1252(std::string_view utf8);
std::string Win1252ToUtf8(std::string_view win1252);
// Appends the UTF-8 form to out; no allocation when out has room.
void AppendWin1252AsUtf8(std::string_view win1252, std::string& out);

}  // namespace fb
