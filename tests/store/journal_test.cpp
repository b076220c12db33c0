// The journal's note: written and read back whole, or, when its writing was
// cut short anywhere or a byte of it changed, read as describing nothing;
// never as another change. And the token that tells the intake's own
// NEWS.LCK.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/journal.h"
#include "tests/support/harness.h"

namespace {

// The notes of the cases, by their names (the entries run in a child).
ChangeNote NoteNamed(const std::string& name) {
  ChangeNote note;
  if (name == "intake") {
    note.kind = ChangeKind::kIntake;
    note.newspaper_index = 2040;
    note.newspaper_text = 9121;
    note.newspaper_text_end = 9120;
    note.incoming_size = 48213;
    note.lock = "\\FBB\\KORVUN\\news.lck";
    note.token = "run 4242 1766400000";
  } else if (name == "deletion") {
    note.kind = ChangeKind::kDeletion;
    note.newspaper_index = 102 * 255;
    note.newspaper_text = 123456;
    note.index_after = 102 * 155;
    note.text_after = 65432;
    // A hundred positions: the retirement of a set of articles in one pass
    // writes the same note.
    for (int p = 3; p <= 201; p += 2) note.dropped.push_back(uint16_t(p));
  } else if (name == "promotion") {
    note.kind = ChangeKind::kPromotion;
    note.newspaper_index = -1;
    note.newspaper_text = -1;
    note.waiting_index = 4080;
    note.waiting_text = note.waiting_text_end = 18240;
    note.index_after = 2040;
    note.text_after = 9300;
    note.promoted = 20;
  }
  return note;
}

std::string Describe(JournalRead read, const ChangeNote& n) {
  if (read == JournalRead::kNone) return "none";
  if (read == JournalRead::kDamaged) return "damaged";
  std::string out = ChangeName(n.kind);
  for (int64_t v : {n.newspaper_index, n.newspaper_text, n.waiting_index, n.waiting_text,
                    n.newspaper_text_end, n.waiting_text_end, n.index_after, n.text_after,
                    int64_t(n.promoted), n.incoming_size})
    out += " " + std::to_string(v);
  out += " drop";
  for (uint16_t p : n.dropped) out += " " + std::to_string(p);
  out += " lock " + std::string(n.lock.view()) + " token " + std::string(n.token.view());
  if (n.marked) out += " marked";
  if (n.filed) out += " filed";
  if (n.set_aside) out += " set aside";
  return out;
}

// The note as it is read back: with the fingerprints of the files.
ChangeNote Marked(ChangeNote note) {
  note.marked = true;
  return note;
}

// Store files of the sizes the note gives, for its fingerprints.
void PlantNotedFiles(const Drive& drive, const ChangeNote& note) {
  const char* names[] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};
  const int64_t sizes[] = {note.newspaper_index, note.newspaper_text, note.waiting_index,
                           note.waiting_text};
  for (int i = 0; i < 4; ++i)
    if (sizes[i] >= 0) drive.Write(names[i], std::string(size_t(sizes[i]), char('a' + i)));
}

// program write NAME [filed]: writes the note; program read: describes
// the journal it finds; program each N: puts the store's files J0 .. J(N-1)
// in the journal's place in turn and describes each.
int JournalEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  std::string word = argc > 1 ? argv[1] : "";
  ChangeNote note;
  if (word == "write") {
    WriteJournal(NoteNamed(argv[2]));
    if (argc > 3) NoteFiled(std::string_view(argv[3]) == "set-aside");
  } else if (word == "each") {
    for (int i = 0; i < atoi(argv[2]); ++i) {
      ReplaceFile(String(std::string_view("\\FBB\\KORVUN\\J" + std::to_string(i))), kJournalFile);
      JournalRead read = ReadJournal(note);
      SayLine(Describe(read, note));
    }
  } else {
    JournalRead read = ReadJournal(note);
    SayLine(Describe(read, note));
  }
  StopProgram(0);
}

std::string RunJournal(const Drive& drive, const std::vector<std::string>& args) {
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(JournalEntry, args, drive, options);
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  return r.out;
}

std::string Line(const std::string& text) { return text + "\r\n"; }

TEST(Journal, ANoteIsReadBackAsWritten) {
  for (const char* name : {"intake", "deletion", "promotion"}) {
    SCOPED_TRACE(name);
    Drive drive;
    PlantNotedFiles(drive, NoteNamed(name));
    RunJournal(drive, {"write", name});
    EXPECT_EQ(RunJournal(drive, {"read"}),
              Line(Describe(JournalRead::kNote, Marked(NoteNamed(name)))));
    // The sysop can read it: a header line naming the change.
    EXPECT_EQ(drive.Read("NEWS.JNL").rfind(std::string("NEWS.JNL 1 ") + name + "\r\n", 0), 0u);
  }
  Drive none;
  EXPECT_EQ(RunJournal(none, {"read"}), Line("none"));
  // A filed intake's note is renamed, and read as filed by its name; a
  // note of another change never stands under that name and is not read
  // as filed.
  for (const char* name : {"intake", "deletion"}) {
    SCOPED_TRACE(name);
    Drive filed;
    PlantNotedFiles(filed, NoteNamed(name));
    RunJournal(filed, {"write", name, "filed"});
    EXPECT_FALSE(filed.Exists("NEWS.JNL"));
    ASSERT_TRUE(filed.Exists("NEWSJNL.FLD"));
    EXPECT_EQ(filed.Read("NEWSJNL.FLD").find("filed"), std::string::npos);
    ChangeNote note = Marked(NoteNamed(name));
    note.filed = std::string(name) == "intake";
    EXPECT_EQ(RunJournal(filed, {"read"}), Line(Describe(JournalRead::kNote, note)));
  }
  // An intake that keeps NEWS.NEW as NEWS.BAD says so after "filed".
  Drive kept;
  PlantNotedFiles(kept, NoteNamed("intake"));
  RunJournal(kept, {"write", "intake", "set-aside"});
  ChangeNote note = Marked(NoteNamed("intake"));
  note.filed = note.set_aside = true;
  EXPECT_EQ(RunJournal(kept, {"read"}), Line(Describe(JournalRead::kNote, note)));
}

// A journal cut at every length (its writing stopped there) describes
// nothing until its sum line is whole with its line end; cut right after
// it, it is a note without fingerprints (as the version before them wrote
// it), which is not believed; a marks line cut short makes it describe
// nothing again. "filed" counts only once its line is whole, line end and
// all. A changed byte anywhere before the outcome makes it describe nothing.
TEST(Journal, ANoteCutShortOrChangedDescribesNothing) {
  for (const char* name : {"intake", "deletion", "promotion"}) {
    SCOPED_TRACE(name);
    Drive drive;
    PlantNotedFiles(drive, NoteNamed(name));
    RunJournal(drive, {"write", name});
    // The line by which a note that cannot be renamed says it is filed.
    const std::string whole = drive.Read("NEWS.JNL") + "filed\r\n";
    const ChangeNote note = NoteNamed(name);
    const std::string unmarked = Describe(JournalRead::kNote, note);
    const std::string described = Describe(JournalRead::kNote, Marked(note));
    ChangeNote filed_note = Marked(note);
    filed_note.filed = std::string(name) == "intake";
    const std::string filed = Describe(JournalRead::kNote, filed_note);
    const size_t sum_end = whole.find("\r\n", whole.find("\r\nsum ") + 2) + 2;
    const size_t marks_end = whole.find("\r\n", sum_end) + 2;
    ASSERT_EQ(whole.substr(sum_end, 6), "marks ");
    ASSERT_EQ(whole.substr(marks_end), "filed\r\n");
    // Every cut and every changed byte is read by one child, one after
    // another, each put in the journal's place in turn.
    std::vector<std::string> variants, wanted;
    for (size_t length = 0; length <= whole.size(); ++length) {
      variants.push_back(whole.substr(0, length));
      wanted.push_back("cut at " + std::to_string(length) + ": " +
                       (length < sum_end                          ? "damaged"
                        : length == sum_end                       ? unmarked
                        : length < marks_end                      ? "damaged"
                        : length < whole.size()                   ? described
                                                                  : filed));
    }
    for (size_t at = 0; at < marks_end - 2; ++at) {
      std::string changed = whole;
      changed[at] = char(changed[at] ^ 0x04);
      variants.push_back(changed);
      wanted.push_back("byte " + std::to_string(at) + " changed: damaged");
    }
    for (size_t i = 0; i < variants.size(); ++i) drive.Write("J" + std::to_string(i), variants[i]);
    std::string out = RunJournal(drive, {"each", std::to_string(variants.size())});
    for (size_t i = 0; i < wanted.size(); ++i) {
      size_t end = out.find("\r\n");
      std::string got = out.substr(0, end);
      out = end == std::string::npos ? "" : out.substr(end + 2);
      std::string want = wanted[i].substr(wanted[i].find(": ") + 2);
      ASSERT_EQ(got, want) << wanted[i];
    }
  }
}

// The two outcomes of an intake's last line: neither begins the other, so
// that no cut of one reads as the other.
TEST(Journal, TheOutcomesOfAnIntakeAreNoPrefixesOfEachOther) {
  Drive drive;
  PlantNotedFiles(drive, NoteNamed("intake"));
  RunJournal(drive, {"write", "intake", "set-aside"});
  const std::string whole = drive.Read("NEWS.JNL");
  const size_t last = whole.rfind("\r\n", whole.size() - 3) + 2;
  const std::string set_aside = whole.substr(last, whole.size() - last - 2);
  EXPECT_EQ(set_aside, "set-aside");
  EXPECT_NE(set_aside.rfind("filed", 0), 0u);
  EXPECT_NE(std::string("filed").rfind(set_aside, 0), 0u);
}

// program token NAME TOKEN: how the file stands to the token.
int TokenEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  static const char* const kNames[] = {"absent", "other", "ours", "unreadable"};
  TokenCheck check = CheckToken(String(std::string_view(argv[1])), argv[2]);
  TakeIoError();
  SayLine(kNames[int(check)]);
  StopProgram(0);
}

TEST(Journal, TheTokenTellsTheRunsOwnLock) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* answer;
  } cases[] = {
      {"no lock", nullptr, "absent"},
      {"the board's lock, empty", "", "other"},
      {"the run's own", "run 4242 1766400000\r\n", "ours"},
      {"another run's, of the same length", "run 4243 1766400000\r\n", "other"},
      {"the token without its line end", "run 4242 1766400000", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    if (c.content != nullptr) drive.Write("news.lck", c.content);
    RunOptions options;
    options.input_is_null = true;
    RunResult r = RunEntry(TokenEntry, {"\\FBB\\KORVUN\\NEWS.LCK", "run 4242 1766400000"}, drive,
                           options);
    EXPECT_EQ(r.out, Line(c.answer));
  }
}

}  // namespace
