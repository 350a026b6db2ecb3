// The application's version: CMake's project(VERSION), compiled into one generated source of its own.
#pragma once

#include <string_view>

namespace plenatrix {

// "MAJOR.MINOR.PATCH" of this build. The definition is generated from cmake/app_version.cpp.in into the
// small library plenatrix_version: no other object of the executable holds the version.
std::string_view app_version();

}  // namespace plenatrix
