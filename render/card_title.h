#pragma once

#include <string>

namespace render {

// A contact card's title: what follows "FILE UNDER" and its separator (13
// characters from where the label begins) up to the end of that line, or
// empty when the card text has no such line. The carriage return that ends
// a rendered line is not part of the title.
std::wstring CardTitle(const std::wstring& cardText);

}  // namespace render
