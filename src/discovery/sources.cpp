/*
 * Answers two questions about source codes by exact, case-sensitive comparison: whether a code is
 * one of the listed TV kinds, and whether a found record satisfies a request, where ALL matches
 * whatever was found.
 */
#include "discovery/sources.hpp"

#include <algorithm>

namespace tolven::discovery {
namespace {

constexpr std::array<std::string_view, 6> kTvSources = {source::kRoku,      source::kFireOs,
                                                        source::kLgWebos,   source::kAndroidTv,
                                                        source::kAdbDevice, source::kSamsungTv};

}  // namespace

bool is_tv_source(std::string_view code) {
    return std::find(kTvSources.begin(), kTvSources.end(), code) != kTvSources.end();
}

bool source_accepts(std::string_view requested, std::string_view found) {
    return requested == source::kAll || requested == found;
}

}  // namespace tolven::discovery
