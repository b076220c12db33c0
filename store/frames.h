// The fixed lines that the programs draw in code page 437: the banner rule,
// the newspaper table's frame, the article display's rules, the reader's
// help. The PG program knows the same lines to show them in ASCII.
#pragma once

namespace frames {

#define FRAME_4(c) c c c c
#define FRAME_8(c) FRAME_4(c) FRAME_4(c)
#define FRAME_32(c) FRAME_8(c) FRAME_8(c) FRAME_8(c) FRAME_8(c)
#define FRAME_46(c) FRAME_32(c) FRAME_8(c) FRAME_4(c) c c

// The rule under each program's banner title: 35 single lines.
inline constexpr char kBannerRule[] = FRAME_32("\xC4") "\xC4\xC4\xC4";

// The newspaper table: columns of 7, 48, 8 and 10 characters.
#define TABLE_BORDER(left, mid, right, h) \
  left FRAME_4(h) h h h mid FRAME_46(h) h h mid FRAME_8(h) mid FRAME_8(h) h h right
inline constexpr char kTableTop[] = TABLE_BORDER("\xD5", "\xD1", "\xB8", "\xCD");
inline constexpr char kTableHeading[] =
    "\xB3 NUM.# \xB3                     TITLE                      \xB3 AUTHER \xB3   DATE   \xB3";
inline constexpr char kTableHeadingRule[] = TABLE_BORDER("\xC6", "\xD8", "\xB5", "\xCD");
inline constexpr char kTableBottom[] = TABLE_BORDER("\xD4", "\xCF", "\xBE", "\xCD");
inline constexpr char kTableColumnRule[] = "\xB3";
#undef TABLE_BORDER

// The article display.
inline constexpr char kDoubleRule[] = FRAME_32("\xCD") FRAME_32("\xCD") FRAME_8("\xCD")
    FRAME_4("\xCD") "\xCD\xCD";
inline constexpr char kFieldLabels[] = FRAME_4("\xC4") "\xC4\xC4\xC4" "(TITLE)" FRAME_32("\xC4")
    "\xC4\xC4" "(AUTHER)" FRAME_8("\xC4") "(DATE)" FRAME_8("\xC4");
inline constexpr char kEndLine[] = FRAME_8("\xC4") FRAME_8("\xC4") FRAME_8("\xC4") FRAME_4("\xC4")
    "\xC4\xC4" "(END TEXT NEWS)" FRAME_32("\xC4") "\xC4";

#undef FRAME_46
#undef FRAME_32
#undef FRAME_8
#undef FRAME_4

static_assert(sizeof kBannerRule - 1 == 35, "the banner rule is 35 columns");
static_assert(sizeof kTableTop - 1 == 78 && sizeof kTableHeading - 1 == 78 &&
                  sizeof kTableHeadingRule - 1 == 78 && sizeof kTableBottom - 1 == 78 &&
                  sizeof kDoubleRule - 1 == 78 && sizeof kFieldLabels - 1 == 78 &&
                  sizeof kEndLine - 1 == 78,
              "the frame lines are 78 columns");

// The reader's help under its banner; 0xA7 is the ordinal sign after the N.
inline constexpr const char* kReaderHelp[] = {
    "Commands:",
    "VESTRA L    = read list messages.",
    "VESTRA R N\xA7 = read message number.",
    "VESTRA K N\xA7 = kill message number.",
};

}  // namespace frames
