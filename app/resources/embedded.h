// The bytes of each embedded file, one function per file; CMakeLists.txt
// generates their definitions with embed.cmake. Only resources.cpp needs
// these.
#pragma once

#include <span>

namespace vk208::app::embedded {

std::span<const unsigned char> icon48();
std::span<const unsigned char> icon128();
std::span<const unsigned char> icon512();

// Each is followed by a NUL that the span does not count.
std::span<const unsigned char> stringsEn();
std::span<const unsigned char> stringsDe();
std::span<const unsigned char> stringsEs();
std::span<const unsigned char> stringsFr();
std::span<const unsigned char> stringsIt();
std::span<const unsigned char> stringsJa();
std::span<const unsigned char> stringsNbNo();
std::span<const unsigned char> stringsPl();
std::span<const unsigned char> stringsTr();

}  // namespace vk208::app::embedded
