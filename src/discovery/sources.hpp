#pragma once
// The vocabulary of device kinds: the source codes a request may name, the kinds a probe job exists
// for, and which kinds count as TVs.

#include <array>
#include <string_view>

namespace tolven::discovery {

namespace source {
inline constexpr std::string_view kAll = "ALL";
inline constexpr std::string_view kRoku = "ROKU";
inline constexpr std::string_view kYamaha = "YAMAHA";
inline constexpr std::string_view kDenon = "DENON";
inline constexpr std::string_view kBlueOs = "BLUE-OS";
inline constexpr std::string_view kKaleidescape = "KALEIDESCAPE";
inline constexpr std::string_view kTrinnov = "TRINNOV";
inline constexpr std::string_view kZidoo = "ZIDOO";
inline constexpr std::string_view kAndroidTv = "ANDROID-TV";
inline constexpr std::string_view kAdbDevice = "ADB-DEVICE";
inline constexpr std::string_view kAppleTv = "APPLE-TV";
inline constexpr std::string_view kIrExtender = "IR-EXTENDER";
inline constexpr std::string_view kHomematicIp = "HOMEMATIC-IP";
inline constexpr std::string_view kSymcon = "SYMCON";
inline constexpr std::string_view kHarmonyHub = "HARMONY-HUB";
// Only the UPnP TV classification of the command-line TV discovery produces these.
inline constexpr std::string_view kFireOs = "FIRE-OS";
inline constexpr std::string_view kLgWebos = "LG-WEBOS";
inline constexpr std::string_view kSamsungTv = "SAMSUNG-TV";
}  // namespace source

// The codes a request may name, in the order they are checked.
inline constexpr std::array<std::string_view, 15> REQUEST_SOURCES = {
    source::kAll,     source::kRoku,       source::kDenon,      source::kZidoo,       source::kYamaha,
    source::kSymcon,  source::kBlueOs,     source::kTrinnov,    source::kAppleTv,     source::kAndroidTv,
    source::kAdbDevice, source::kIrExtender, source::kHarmonyHub, source::kKaleidescape, source::kHomematicIp,
};

// The kinds for which POST "/discover" may start a probe job, in start order.
inline constexpr std::array<std::string_view, 14> DISCOVERY_JOB_SOURCES = {
    source::kRoku,       source::kYamaha,    source::kDenon,   source::kBlueOs,      source::kKaleidescape,
    source::kTrinnov,    source::kAndroidTv, source::kAdbDevice, source::kAppleTv,   source::kIrExtender,
    source::kZidoo,      source::kHomematicIp, source::kSymcon, source::kHarmonyHub,
};

// The probe-job kinds of the command-line TV discovery.
inline constexpr std::array<std::string_view, 2> TV_DISCOVERY_SOURCES = {source::kRoku, source::kAdbDevice};

bool is_tv_source(std::string_view source);

// True when a request for `requested` takes records of `found` ("ALL" takes every kind).
bool source_accepts(std::string_view requested, std::string_view found);

}  // namespace tolven::discovery
