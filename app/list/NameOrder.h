// The order in which the entries of a folder are taken: the one a file manager shows.
#pragma once
#include <string>

// Negative, 0 or positive as a comes before, is, or comes after b. Runs of digits
// compare as numbers (b2 before b09 before b19), other characters without regard to
// case; names equal that way (b01 and b1, Song and song) are ordered by their bytes, so
// two different names never tie. Bytes that are not UTF-8 come after every character.
int CompareNames(const std::string& a, const std::string& b);

inline bool NameLess(const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; }
