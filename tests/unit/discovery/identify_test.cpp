/*
 * Checks how a device name is drawn from a probe response, by running one table through the shared
 * expect_identified. A row holds a source code, a response body and the name that must come out,
 * or nullptr where the body must not be identified. Rows are grouped by source, with refused
 * near-misses next to accepted bodies, so a loosened rule shows up as well as a broken one.
 */
#include "identify_cases.hpp"

namespace {

using tolven::discovery::testing::expect_identified;
using tolven::discovery::testing::IdentifyCase;

// A Roku body needs a non-blank serial number; the name then falls back from friendly-device-name
// to user-device-name to model-name, so a friendly name of one space gives way to "Living room".
// An empty serial-number is not rescued by a second one holding X. For Denon, BrandName helps when
// BrandCode is absent or blank, but code 2 fails even beside the name Denon. BluOS needs a brand
// attribute, which may be empty, while name must have text and keeps its spaces. Kaleidescape must
// stand in the title, whose closing tag may be missing.
const IdentifyCase kCases[] = {
    // Roku
    {"ROKU", "<device-info><serial-number>X1</serial-number><friendly-device-name>Den</friendly-device-name>"
             "<user-device-name>U</user-device-name><model-name>M</model-name></device-info>", "Den"},
    {"ROKU", "<?xml version=\"1.0\"?><device-info><serial-number>X1</serial-number>"
             "<friendly-device-name> </friendly-device-name><user-device-name>Living room</user-device-name>"
             "</device-info>", "Living room"},
    {"ROKU", "<device-info><serial-number>X1</serial-number><model-name> Roku Ultra </model-name></device-info>",
     "Roku Ultra"},
    {"ROKU", "<r:device-info xmlns:r=\"urn:x\"><r:serial-number>1</r:serial-number>"
             "<r:model-name>Express</r:model-name></r:device-info>", "Express"},
    {"ROKU", "<device-info><serial-number>X1</serial-number></device-info>", nullptr},
    {"ROKU", "<device-info><serial-number>  </serial-number><model-name>M</model-name></device-info>", nullptr},
    {"ROKU", "<device-info><serial-number/><serial-number>X</serial-number><model-name>M</model-name></device-info>",
     nullptr},
    {"ROKU", "<device><serial-number>X1</serial-number><model-name>M</model-name></device>", nullptr},
    {"ROKU", "<!DOCTYPE device-info><device-info><serial-number>X1</serial-number><model-name>M</model-name>"
             "</device-info>", nullptr},
    {"ROKU", "<device-info><serial-number>X1<model-name>M</model-name></device-info>", nullptr},
    {"ROKU", "<device-info><serial-number><!--c-->X1</serial-number><model-name>M</model-name></device-info>",
     nullptr},
    {"ROKU", "<device-info><serial-number>&#x41;&amp;</serial-number><model-name>a&lt;b</model-name></device-info>",
     "a<b"},
    // Denon / Marantz
    {"DENON", "<Device_Info><BrandCode>0</BrandCode><FriendlyName>Living Room</FriendlyName>"
              "<ModelName>AVR</ModelName></Device_Info>", "Living Room"},
    {"DENON", "<Device_Info><BrandCode>MARANTZ</BrandCode><ModelName>SR6015</ModelName></Device_Info>", "SR6015"},
    {"DENON", "<Device_Info><BrandCode>1</BrandCode><ModelName>SR</ModelName></Device_Info>", "SR"},
    {"DENON", "<Device_Info><BrandCode> </BrandCode><BrandName>Denon</BrandName><ModelName>X</ModelName>"
              "</Device_Info>", "X"},
    {"DENON", "<Device_Info><BrandName>marantz</BrandName><FriendlyName>K</FriendlyName></Device_Info>", "K"},
    {"DENON", "<Device_Info><BrandCode>2</BrandCode><BrandName>Denon</BrandName><ModelName>X</ModelName>"
              "</Device_Info>", nullptr},
    {"DENON", "<Device_Info><BrandCode>Denon AVR</BrandCode><ModelName>X</ModelName></Device_Info>", nullptr},
    {"DENON", "<Device_Info><BrandCode>0</BrandCode></Device_Info>", nullptr},
    {"DENON", "<Device_Info><ModelName>X</ModelName></Device_Info>", nullptr},
    {"DENON", "{\"BrandCode\": 0}", nullptr},
    // BluOS
    {"BLUE-OS", "<SyncStatus brand=\"Bluesound\" name=\"Kitchen\" />", "Kitchen"},
    {"BLUE-OS", "<SyncStatus brand=\"\" name=\"Kitchen\"><x/></SyncStatus>", "Kitchen"},
    {"BLUE-OS", "<b:SyncStatus xmlns:b=\"u\" b:brand=\"x\" b:name=\" K \"/>", " K "},
    {"BLUE-OS", "<SyncStatus name=\"Kitchen\"/>", nullptr},
    {"BLUE-OS", "<SyncStatus brand=\"x\" name=\"\"/>", nullptr},
    {"BLUE-OS", "<SyncStatus brand=\"x\"/>", nullptr},
    {"BLUE-OS", "<Status brand=\"x\" name=\"K\"/>", nullptr},
    {"BLUE-OS", "<!DOCTYPE SyncStatus [<!ENTITY e \"x\">]><SyncStatus brand=\"&e;\" name=\"K\"/>", nullptr},
    // Kaleidescape
    {"KALEIDESCAPE", "<html><head><TITLE>Kaleidescape Movie Server</TITLE></head></html>", "Kaleidescape"},
    {"KALEIDESCAPE", "<title>Welcome to kaleidescape", "Kaleidescape"},
    {"KALEIDESCAPE", "<title>Router</title><p>kaleidescape</p>", nullptr},
    {"KALEIDESCAPE", "<title>Router<title>kaleidescape</title>", nullptr},
    {"KALEIDESCAPE", "kaleidescape", nullptr},
    {"KALEIDESCAPE", "<title >kaleidescape</title>", nullptr},
    // Kinds without identification
    {"TRINNOV", "<device-info><serial-number>1</serial-number><model-name>M</model-name></device-info>", nullptr},
    {"ADB-DEVICE", "anything", nullptr},
};

// The array is passed whole, so a new row is tested without a change here. The nullptr rows matter
// as much as the named ones: a Roku-shaped body under TRINNOV must still yield no name.
TEST(IdentifyProbeResponse, Table) { expect_identified(kCases); }

}  // namespace
