#pragma once
// The root of every error this system throws: what() is a sentence a user can read.

#include <stdexcept>
#include <string>

namespace glyphory {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& sentence)
        : std::runtime_error(sentence)
    { }
};

} // namespace glyphory
