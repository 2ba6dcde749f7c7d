// A host's database through the manager: creating and opening directories, and the bytes that
// adding and deleting discs with their tracks leave in the data and index files.
#include <filesystem>

#include "host_library.h"

namespace vdb_host {
namespace {

// Drives a disc and track database through its manager and tables, then compares what ends up on
// disk with bytes spelled out by hand. Tests create or open a directory through db_, add or delete
// through discs_ and tracks_, and read most files after Close, because the header counts and the
// count lists are written then. A record's id is its byte offset in its data file, so expected
// ids, index entries and patched positions all follow from record sizes. Text keys are filed by
// their first code-page byte, or in the UC file when they do not fit the code page; hash keys go
// by their second lowest byte. The sort mode decides what an ordinal means: 0 is artist order, 1
// title order and, for discs, 2 hash order.
typedef HostDatabaseTest HostDatabase;

// ---------------------------------------------------------------------------------------------
// Directories and the manager

TEST_F(HostDatabase, CreateLeavesEmptyFilesAndWritesCountListsAtClose) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  // The two count lists must not exist yet. They appear only after Close, where their full size is
  // checked.
  EXPECT_FALSE(FileExists(File("CDBIDXL.DAT")));
  EXPECT_FALSE(FileExists(File("TDBIDXL.DAT")));
  EXPECT_EQ(0, discs_->GetCount());
  EXPECT_EQ(0, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());

  // The header is 4 tag bytes, 6 bytes of hex and 2052 zeros, 2062 in all. That is also the value
  // of its own 0E 08 00 00 field and the id of the first disc.
  EXPECT_TRUE(SameBytes(Cat({Ascii("VCDB"), Hex("0E 08 00 00 E8 03"), Bytes(2052, 0)}), ReadFile(File("VECDB.DAT"))));
  // Two bytes longer than the disc header: 4 + 6 + 2054 = 2064, or hex 810, which is where the
  // first track record starts.
  EXPECT_TRUE(SameBytes(Cat({Ascii("VTDB"), Hex("10 08 00 00 E8 03"), Bytes(2054, 0)}), ReadFile(File("VETRKDB.DAT"))));
  // One 4-byte count for each disc index file: 257 for CA, 257 for CT and 256 for CH make 770, and
  // 770 * 4 = 3080. Tracks have only SA and ST, so 514 * 4 = 2056.
  EXPECT_TRUE(SameBytes(Bytes(3080, 0), ReadFile(File("CDBIDXL.DAT"))));
  EXPECT_TRUE(SameBytes(Bytes(2056, 0), ReadFile(File("TDBIDXL.DAT"))));

  // Gathers each name the database should consist of, so that the directory can be compared as a
  // whole at the end: 4 fixed files, 4 * 257 text indexes and 256 hash indexes.
  std::set<std::string> expected = {"VECDB.DAT", "VETRKDB.DAT", "CDBIDXL.DAT", "TDBIDXL.DAT"};
  for (const char* stem : {"CT", "CA", "ST", "SA"}) {
    for (int bucket = 0; bucket <= 256; ++bucket) {
      std::string name = IndexFileName(stem, bucket);
      expected.insert(name);
      // Buckets 0 to 255 hold keys of one-byte characters. Bucket 256 is the extra one for wide
      // keys, so its empty file already differs in the character size.
      EXPECT_TRUE(SameBytes(TextIndexBytes(bucket == 256 ? 2 : 1, 0, Bytes()), ReadFile(File(name.c_str())))) << name;
    }
  }
  // Hash keys are picked by one byte of a number and have no wide form, so this loop stops at 255.
  for (int bucket = 0; bucket < 256; ++bucket) {
    std::string name = IndexFileName("CH", bucket);
    expected.insert(name);
    EXPECT_TRUE(SameBytes(HashIndexBytes(0, Bytes()), ReadFile(File(name.c_str())))) << name;
  }
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) present.insert(entry.path().filename().string());
  // Comparing whole sets catches a stray file as well as a missing one.
  EXPECT_EQ(expected, present);
}

TEST_F(HostDatabase, OpenOfADirectoryWithoutDatabaseFailsAndLeavesTheManagerClosed) {
  EXPECT_EQ(VDB_ERR_OPEN, db_->Open(Dir().c_str()));
  // Close answering "not open" shows that the failed Open left nothing half open behind it.
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());
  EXPECT_EQ(0, discs_->GetCount());

  std::string missing = Dir() + "/missing";
  // Create works only inside an existing directory. It fails here, and the check below makes sure
  // it did not make the directory on the way.
  EXPECT_EQ(VDB_ERR_CREATE, db_->Create(missing.c_str()));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, db_->Close());
  EXPECT_FALSE(FileExists(missing));

  // The manager is still usable.
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  EXPECT_EQ(VDB_OK, db_->Close());
  EXPECT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(VDB_OK, db_->Close());
}

// Each refused call is made while one disc and one track are present, so a call that reset the
// tables or rewrote the files would show up in the counts or in the records read back after Close.
TEST_F(HostDatabase, CreateOrOpenWhileOpenIsRefusedAndChangesNothing) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  Add(HostCd("Amber Road", "Birchwood", 0x12345678u).Track("Dawn", "Birchwood"));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, db_->Create(Dir().c_str()));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, db_->Open(Dir().c_str()));
  RecordingProgress progress;
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, discs_->Repair(Dir().c_str(), &progress));
  EXPECT_EQ(VDB_ERR_ALREADY_OPEN, tracks_->Repair(Dir().c_str(), &progress));
  // Repair has to refuse before it reports any progress, for discs and tracks alike.
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(1, discs_->GetCount());
  EXPECT_EQ(1, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  EXPECT_EQ(1, static_cast<int>(ReadDiscFile(Dir()).records.size()));
}

// The library appends a backslash to the directory and treats it as a separator.
TEST_F(HostDatabase, OpenFindsTheSameDatabaseWhateverTheDirectoryEnding) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  Add(HostCd("Amber Road", "Birchwood", 0x12345678u));
  ASSERT_EQ(VDB_OK, db_->Close());
  // The same directory three ways: bare, with a slash and with a backslash. Each round must close
  // again, or the next Open would answer "already open".
  for (const std::string& path : {Dir(), Dir() + "/", Dir() + "\\"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(VDB_OK, db_->Open(path.c_str()));
    EXPECT_EQ(1, discs_->GetCount());
    EXPECT_EQ((std::vector<std::string>{"Amber Road"}), DiscTitles(1));
    ASSERT_EQ(VDB_OK, db_->Close());
  }
}

// Holds one database open and tries it from a second manager, then swaps the roles. The data added
// in between proves that the failed attempt did not disturb the first manager.
TEST_F(HostDatabase, ASecondManagerCannotOpenADatabaseInUse) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  ASSERT_EQ(VDB_OK, db_->Close());
  // Closed and opened again first, so the database is held through Open and not through Create
  // when the second manager tries.
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));

  IDataBase* other = HostLibrary::Get().createDataBase();
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(VDB_ERR_OPEN, other->Open(Dir().c_str()));
  // The refused manager stays closed and can be used again, which the later Open on the same
  // object relies on.
  EXPECT_EQ(VDB_ERR_NOT_OPEN, other->Close());

  // The first manager is undisturbed, and once it is closed the second one gets in.
  Add(HostCd("Amber Road", "Birchwood", 0x12345678u).Track("Dawn", "Birchwood"));
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, other->Open(Dir().c_str()));
  int result = 0;
  EXPECT_EQ(1, other->GetCdTable(&result)->GetCount());
  EXPECT_EQ(1, other->GetTrackTable(&result)->GetCount());
  EXPECT_EQ(VDB_OK, other->Close());
  // This manager was created by the test itself, so the test deletes it, after closing it.
  delete other;
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// No Close is called before the delete. The consistency check therefore passes only if destroying
// the manager writes the header counts and indexes that Close would have written.
TEST_F(HostDatabase, DestroyingAnOpenManagerClosesTheDatabase) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  Add(HostCd("Amber Road", "Birchwood", 0x12345678u).Track("Dawn", "Birchwood").Track("Dusk", "Birchwood"));
  delete db_;
  // Cleared at once so that no later use or delete can reach the destroyed manager.
  db_ = nullptr;
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));

  db_ = HostLibrary::Get().createDataBase();
  ASSERT_NE(nullptr, db_);
  int result = 0;
  // The new manager hands out its own tables, so both pointers are fetched again before anything
  // uses them.
  discs_ = db_->GetCdTable(&result);
  tracks_ = db_->GetTrackTable(&result);
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ((std::vector<std::string>{"Amber Road"}), DiscTitles(0));
  EXPECT_EQ((std::vector<std::string>{"Dawn", "Dusk"}), TrackTitles(1));
}

TEST_F(HostDatabase, TablesAnswerTheirCodesWhenClosedOrGivenNull) {
  HostCd cd("Amber Road", "Birchwood");
  HostTrack track("Dawn", "Birchwood");
  RecordingProgress progress;
  int id = -1;
  int result = 0;

  // Closed tables.
  EXPECT_EQ(0, discs_->GetCount());
  // The entry and id pointers are valid here, so the closed state is the only reason left for the
  // refusal.
  EXPECT_EQ(VDB_ERR_NOT_OPEN, discs_->AddSorted(&cd, &id));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, discs_->AddAppended(&cd, &id));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, discs_->DeleteAt(0));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, discs_->SaveIndexes(&progress));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, discs_->SortIndexes(&progress));
  EXPECT_EQ(nullptr, discs_->GetEntryAt(0, &result, 1));
  // The two lookups fail differently on a closed table: by ordinal the result is "not open", by id
  // it is a read error. Callers that tell the codes apart depend on this.
  EXPECT_EQ(VDB_ERR_NOT_OPEN, result);
  EXPECT_EQ(nullptr, discs_->GetEntry(2062, &result));
  EXPECT_EQ(VDB_ERR_READ, result);
  int count = 7;
  // The searches have no result code, so a closed table looks like a key that was not found: -1.
  EXPECT_EQ(-1, discs_->FindHashKey(0x12345678u, &count));
  EXPECT_EQ(-1, discs_->FindKey(T("Amber Road").c_str()));
  CMyString<unsigned short> label;
  EXPECT_EQ(0, discs_->GetLabel(2062, 1, 0, &label));

  EXPECT_EQ(0, tracks_->GetCount());
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->AddSorted(&track, &id));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->AddAppended(&track, &id));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->Delete(2064));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->DeleteAt(0));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->SaveIndexes(&progress));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, tracks_->SortIndexes(&progress));
  EXPECT_EQ(nullptr, tracks_->GetEntryAt(0, &result));
  EXPECT_EQ(VDB_ERR_NOT_OPEN, result);
  EXPECT_EQ(nullptr, tracks_->GetEntry(2064, &result));
  EXPECT_EQ(VDB_ERR_READ, result);
  EXPECT_EQ(0, tracks_->GetLabel(2064, 1, 0, &label));

  // Repair takes a directory and is meant for closed tables, so here its null arguments are what
  // gets refused. Reserved checks its pointer first and answers "not supported" only for a valid
  // one.
  for (IEntryTable* table : {static_cast<IEntryTable*>(discs_), static_cast<IEntryTable*>(tracks_)}) {
    EXPECT_EQ(VDB_ERR_ARGUMENT, table->Repair(nullptr, &progress));
    EXPECT_EQ(VDB_ERR_ARGUMENT, table->Repair(Dir().c_str(), nullptr));
    EXPECT_EQ(VDB_ERR_ARGUMENT, table->Reserved(nullptr));
    EXPECT_EQ(VDB_ERR_NOT_SUPPORTED, table->Reserved(&id));
  }

  // Null arguments on open tables.
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  EXPECT_EQ(VDB_ERR_ARGUMENT, discs_->AddSorted(nullptr, &id));
  EXPECT_EQ(VDB_ERR_ARGUMENT, discs_->AddAppended(&cd, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, discs_->SaveIndexes(nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, discs_->SortIndexes(nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks_->AddSorted(&track, nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks_->AddAppended(nullptr, &id));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks_->SaveIndexes(nullptr));
  EXPECT_EQ(VDB_ERR_ARGUMENT, tracks_->SortIndexes(nullptr));
  // Covers the earlier calls too: SaveIndexes and SortIndexes on closed tables were given this
  // object and must not have reported to it.
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(0, discs_->GetCount());
  EXPECT_EQ(0, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  // Both files still equal those of a new, empty database, so none of the refused adds left a
  // record or a count behind.
  EXPECT_TRUE(SameBytes(Cat({Ascii("VCDB"), Hex("0E 08 00 00 E8 03"), Bytes(2052, 0)}), ReadFile(File("VECDB.DAT"))));
  EXPECT_TRUE(SameBytes(Cat({Ascii("VTDB"), Hex("10 08 00 00 E8 03"), Bytes(2054, 0)}), ReadFile(File("VETRKDB.DAT"))));
}

// ---------------------------------------------------------------------------------------------
// What adding writes

// "Amber Road" by Birchwood with three tracks, every number and the host's own flag bits set.
HostCd AmberRoad() {
  HostCd cd("Amber Road", "Birchwood", 0x12345678u);
  cd.text1 = T("CD 1");
  cd.value1 = 0x01020304;
  cd.value2 = -2;
  cd.shortValue = 0x0506;
  cd.code = 42;
  // Lies outside bits 0 and 1, which the library sets itself for wide and deleted records, so it
  // is expected back unchanged as 00 01 00 00.
  cd.flags = 0x100;
  cd.Track("Dawn", "Birchwood").Track("Noon", "Birchwood").Track("Dusk", "Birchwood");
  HostTrack& dawn = cd.tracks[0];
  dawn.text1 = T("remaster");
  dawn.value1 = 1;
  dawn.value2 = 180;
  dawn.shortValue = 7;
  // 99 would be byte 63, and the expected record of this track has no such byte.
  dawn.value3 = 99;  // the library does not take value3 from the host
  dawn.flags = 0x10;
  cd.tracks[1].text3 = T("一");   // not in the code page: stored as '?'
  cd.tracks[2].text3 = T("€5");  // the euro sign is byte 0x80 of the code page
  return cd;
}

// Spells out each record byte by byte. A record has 18 bytes up to its flags, then its fixed
// numbers, and then texts that each carry a 4-byte length counting the terminator. The tracks come
// first because the disc record stores their ids.
TEST_F(HostDatabase, AddingADiscWritesItsTracksFirstThenTheDiscRecordAndItsIndexEntries) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  HostCd cd = AmberRoad();
  // The header takes 2062 bytes, so the first record starts there and gets that id.
  EXPECT_EQ(2062, Add(cd));
  EXPECT_EQ(1, discs_->GetCount());
  EXPECT_EQ(3, tracks_->GetCount());

  // Track ids 2064, 2154 and 2237: each record follows the one before.
  Bytes dawn = Cat({Ascii("TIEN"), Hex("5A 00 00 00 E8 03"), Bytes(8, 0),
                    Hex("10 00 00 00  01 00 00 00  B4 00 00 00  07 00  FF 00 00 00  00 00 00 00  0E 08 00 00"),
                    Hex("05 00 00 00"), Ascii("Dawn"), Hex("00 0A 00 00 00"), Ascii("Birchwood"), Hex("00 09 00 00 00"),
                    Ascii("remaster"), Hex("00  01 00 00 00 00  01 00 00 00 00")});
  // The third text became a question mark, yet the flags stay 0: an unmappable third text does not
  // make a track record wide. Its size is hex 53, or 83, so the next track starts at 2154 + 83 =
  // 2237.
  Bytes noon = Cat({Ascii("TIEN"), Hex("53 00 00 00 E8 03"), Bytes(8, 0),
                    Hex("00 00 00 00  00 00 00 00  00 00 00 00  00 00  FF 00 00 00  00 00 00 00  0E 08 00 00"),
                    Hex("05 00 00 00"), Ascii("Noon"), Hex("00 0A 00 00 00"), Ascii("Birchwood"),
                    Hex("00  01 00 00 00 00  01 00 00 00 00  02 00 00 00 3F 00")});
  Bytes dusk = Cat({Ascii("TIEN"), Hex("54 00 00 00 E8 03"), Bytes(8, 0),
                    Hex("00 00 00 00  00 00 00 00  00 00 00 00  00 00  FF 00 00 00  00 00 00 00  0E 08 00 00"),
                    Hex("05 00 00 00"), Ascii("Dusk"), Hex("00 0A 00 00 00"), Ascii("Birchwood"),
                    Hex("00  01 00 00 00 00  01 00 00 00 00  03 00 00 00 80 35 00")});
  // Hex 61 is 97 bytes: 18 up to the flags, 24 of fixed numbers, 3 * 4 for the track ids, then
  // texts of 15, 14, 9 and 5. The ids 810, 86A and 8BD are 2064, 2154 and 2237.
  Bytes disc = Cat({Ascii("CDEN"), Hex("61 00 00 00 E8 03"), Bytes(8, 0),
                    Hex("00 01 00 00  78 56 34 12  04 03 02 01  FE FF FF FF  06 05  2A 00 00 00  03 00"),
                    Hex("10 08 00 00  6A 08 00 00  BD 08 00 00"), Hex("0B 00 00 00"), Ascii("Amber Road"),
                    Hex("00 0A 00 00 00"), Ascii("Birchwood"), Hex("00 05 00 00 00"), Ascii("CD 1"),
                    Hex("00  01 00 00 00 00")});
  Bytes trackHeader = Cat({Ascii("VTDB"), Hex("10 08 00 00 E8 03"), Bytes(2054, 0)});
  Bytes discHeader = Cat({Ascii("VCDB"), Hex("0E 08 00 00 E8 03"), Bytes(2052, 0)});

  // The records are in the files at once (behind the headers); the header counts follow at Close.
  EXPECT_TRUE(SameBytes(Cat({dawn, noon, dusk}), Tail(ReadFile(File("VETRKDB.DAT")), 2064)));
  EXPECT_TRUE(SameBytes(disc, Tail(ReadFile(File("VECDB.DAT")), 2062)));
  ASSERT_EQ(VDB_OK, db_->Close());

  // The live count sits at offset 10 in the disc header but at offset 12 in the track header. Only
  // these low bytes change for such small counts.
  discHeader[10] = 1;
  trackHeader[12] = 3;
  EXPECT_TRUE(SameBytes(Cat({trackHeader, dawn, noon, dusk}), ReadFile(File("VETRKDB.DAT"))));
  EXPECT_TRUE(SameBytes(Cat({discHeader, disc}), ReadFile(File("VECDB.DAT"))));

  Bytes amberId = Hex("0E 08 00 00");
  // A text index entry is a key cut to six characters plus a 4-byte id, so "Amber Road" keeps
  // "Amber " with its space. The file name ends in the first key byte: A is 41, B is 42.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Amber "), amberId})), ReadFile(File("CT41.IDX"))));
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Birchw"), amberId})), ReadFile(File("CA42.IDX"))));
  // The bucket is the second lowest byte of the key: 12345678 gives 56. The entry keeps the whole
  // key, low byte first, followed by the id.
  EXPECT_TRUE(SameBytes(HashIndexBytes(1, Hex("78 56 34 12 0E 08 00 00")), ReadFile(File("CH56.IDX"))));
  // Keys shorter than six characters are filled with zeros. Dawn and Dusk share the bucket of D
  // and are sorted by key, while Noon goes to a file of its own.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 2, Cat({Ascii("Dawn"), Hex("00 00 10 08 00 00"), Ascii("Dusk"),
                                                   Hex("00 00 BD 08 00 00")})),
                        ReadFile(File("ST44.IDX"))));
  EXPECT_TRUE(
      SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Noon"), Hex("00 00 6A 08 00 00")})), ReadFile(File("ST4E.IDX"))));
  // Equal prefixes stay in id order.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 3,
                                       Cat({Ascii("Birchw"), Hex("10 08 00 00"), Ascii("Birchw"), Hex("6A 08 00 00"),
                                            Ascii("Birchw"), Hex("BD 08 00 00")})),
                        ReadFile(File("SA42.IDX"))));

  // The list holds the CA counts first, then CT from 257, then CH from 514. The factor 4 turns a
  // bucket number into a byte offset.
  Bytes discCounts(3080, 0);
  discCounts[4 * 0x42] = 1;              // CA42
  discCounts[4 * (257 + 0x41)] = 1;      // CT41
  discCounts[4 * (514 + 0x56)] = 1;      // CH56
  EXPECT_TRUE(SameBytes(discCounts, ReadFile(File("CDBIDXL.DAT"))));
  // Same layout for tracks, with SA first and ST from 257. The three tracks share one artist
  // bucket, but their titles fall into two.
  Bytes trackCounts(2056, 0);
  trackCounts[4 * 0x42] = 3;             // SA42
  trackCounts[4 * (257 + 0x44)] = 2;     // ST44
  trackCounts[4 * (257 + 0x4E)] = 1;     // ST4E
  EXPECT_TRUE(SameBytes(trackCounts, ReadFile(File("TDBIDXL.DAT"))));
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// Adds four discs that differ in which texts fit the code page, and checks two separate choices:
// the record is wide if one of its texts needs it, while each key picks its index file by itself.
TEST_F(HostDatabase, WideTextsGoToWideRecordsAndKeysToTheirBucketFiles) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  EXPECT_EQ(2062, Add(HostCd("Время", "Кино", 0x0000ABCDu)));
  // The Cyrillic record before it takes hex 54, or 84 bytes, and 2062 + 84 = 2146.
  EXPECT_EQ(2146, Add(HostCd("一二三四五六七", "Ōno", 0x0000AB01u)));
  int eclair = Add(HostCd("Éclair", "Zoë", 0x00000100u));
  HostCd harbor("Harbor Lights", "Kaito", 0x12345678u);
  harbor.text2 = T("一");
  int harborId = Add(harbor);
  ASSERT_EQ(VDB_OK, db_->Close());

  DiscFile file = ReadDiscFile(Dir());
  ASSERT_EQ("", file.problem);
  ASSERT_EQ(4u, file.records.size());
  // Cyrillic: every text wide, even the empty ones.
  Bytes vremya = Cat({Ascii("CDEN"), Hex("54 00 00 00 E8 03"), Bytes(8, 0),
                      Hex("01 00 00 00  CD AB 00 00  00 00 00 00  00 00 00 00  00 00  FF 00 00 00  00 00"),
                      Hex("06 00 00 00  12 04 40 04 35 04 3C 04 4F 04 00 00"),
                      Hex("05 00 00 00  1A 04 38 04 3D 04 3E 04 00 00"), Hex("01 00 00 00 00 00  01 00 00 00 00 00")});
  EXPECT_TRUE(SameBytes(vremya, Bytes(file.bytes.begin() + 2062, file.bytes.begin() + 2146)));
  // Accented Latin-1 letters fit the code page: a narrow record with their code-page bytes.
  Bytes eclairRecord = Cat({Ascii("CDEN"), Hex("47 00 00 00 E8 03"), Bytes(8, 0),
                            Hex("00 00 00 00  00 01 00 00  00 00 00 00  00 00 00 00  00 00  FF 00 00 00  00 00"),
                            Hex("07 00 00 00  C9 63 6C 61 69 72 00  04 00 00 00  5A 6F EB 00"),
                            Hex("01 00 00 00 00  01 00 00 00 00")});
  EXPECT_TRUE(SameBytes(eclairRecord, Bytes(file.bytes.begin() + eclair, file.bytes.begin() + eclair + 71)));
  // One wide further text makes the whole record wide.
  EXPECT_EQ(static_cast<uint32_t>(ENTRY_FLAG_WIDE), file.Find(harborId)->flags);
  EXPECT_EQ("Harbor Lights", U8(file.Find(harborId)->title));
  EXPECT_EQ("一", U8(file.Find(harborId)->text2));

  // Wide keys: six 16-bit units, without terminator when the key is longer.
  EXPECT_TRUE(SameBytes(TextIndexBytes(2, 2, Hex("12 04 40 04 35 04 3C 04 4F 04 00 00  0E 08 00 00"
                                                 "00 4E 8C 4E 09 4E DB 56 94 4E 6D 51  62 08 00 00")),
                        ReadFile(File("CTUC.IDX"))));
  // Sorted by code unit, not by id: 014C comes before 041A, so the disc at 2146 (hex 862) precedes
  // the older one at 2062.
  EXPECT_TRUE(SameBytes(TextIndexBytes(2, 2, Hex("4C 01 6E 00 6F 00 00 00 00 00 00 00  62 08 00 00"
                                                 "1A 04 38 04 3D 04 3E 04 00 00 00 00  0E 08 00 00")),
                        ReadFile(File("CAUC.IDX"))));
  Bytes eclairId = LeBytes(static_cast<uint32_t>(eclair));
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Hex("C9 63 6C 61 69 72"), eclairId})), ReadFile(File("CTC9.IDX"))));
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Hex("5A 6F EB 00 00 00"), eclairId})), ReadFile(File("CA5A.IDX"))));
  Bytes harborIdBytes = LeBytes(static_cast<uint32_t>(harborId));
  // The record of this disc is wide because of its second further text, but title and artist fit
  // the code page, so both keys still go to one-byte index files.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Harbor"), harborIdBytes})), ReadFile(File("CT48.IDX"))));
  EXPECT_TRUE(
      SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Kaito"), Hex("00"), harborIdBytes})), ReadFile(File("CA4B.IDX"))));
  // Both keys 0xAB.. share CHAB.IDX, in key order.
  EXPECT_TRUE(SameBytes(HashIndexBytes(2, Hex("01 AB 00 00 62 08 00 00  CD AB 00 00 0E 08 00 00")),
                        ReadFile(File("CHAB.IDX"))));
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// Bit 0 of the stored flags follows the texts, whatever the host says; the host's other bits stay.
TEST_F(HostDatabase, RecordFlavourFollowsTheTextsAndKeepsTheHostsFlagBits) {
  struct Case {
    const char* title;
    const char* text1;
    const char* text2;
    const char* trackText3;
    int flags;
    // Expected for the disc record and for its track record alike.
    uint32_t storedFlags;
  };
  // The first row sets bit 0 without need and gets it cleared. In the third, 0x0C gains bit 0 from
  // a wide text and becomes 0x0D. The row with an accented e stays 0, because that letter fits the
  // code page.
  const Case cases[] = {
      {"Plain", "", "", "", 1, 0},         {"Plain", "", "", "", 0x0C, 0x0C},
      {"Plain", "", "一", "", 0x0C, 0x0D}, {"Plain", "Ā", "", "", 0, 1},
      {"Ā", "", "", "", 0x40, 0x41},       {"é", "", "", "", 0, 0},
      {"Plain", "", "", "Ж", 0, 0},  // the third text of a track takes no part in the choice
      {"", "", "", "", 0, 0},
  };
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  std::vector<int> ids;
  for (const Case& c : cases) {
    HostCd cd(c.title, "Artist", 7);
    cd.text1 = T(c.text1);
    cd.text2 = T(c.text2);
    cd.flags = c.flags;
    // The track repeats the texts and flags of the disc, so one expected value serves both. Only
    // its third text differs.
    cd.Track(c.title, "Artist");
    cd.tracks[0].text1 = T(c.text1);
    cd.tracks[0].text2 = T(c.text2);
    cd.tracks[0].text3 = T(c.trackText3);
    cd.tracks[0].flags = c.flags;
    ids.push_back(Add(cd));
  }
  ASSERT_EQ(VDB_OK, db_->Close());
  DiscFile discs = ReadDiscFile(Dir());
  TrackFile tracks = ReadTrackFile(Dir());
  ASSERT_EQ("", discs.problem);
  ASSERT_EQ("", tracks.problem);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].title) + " flags " + std::to_string(cases[i].flags));
    // Looked up by id, because several cases share title, artist and hash key.
    const DiscRecord* disc = discs.Find(static_cast<uint32_t>(ids[i]));
    ASSERT_NE(nullptr, disc);
    EXPECT_EQ(cases[i].storedFlags, disc->flags);
    EXPECT_EQ(cases[i].title, U8(disc->title));
    EXPECT_EQ(cases[i].text1, U8(disc->text1));
    EXPECT_EQ(cases[i].text2, U8(disc->text2));
    ASSERT_EQ(1u, disc->trackIds.size());
    const TrackRecord* track = tracks.Find(disc->trackIds[0]);
    ASSERT_NE(nullptr, track);
    EXPECT_EQ(cases[i].storedFlags, track->flags);
    EXPECT_EQ(static_cast<int>(disc->id), track->cdId);
    // Only the row with a Cyrillic third text has one, and it comes back as a question mark
    // because the record stayed narrow.
    EXPECT_EQ(*cases[i].trackText3 != 0 ? "?" : "", U8(track->text3));
  }
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
}

// Host entries that answer null texts, or promise more tracks than they hand out.
TEST_F(HostDatabase, CarelessHostEntriesAreStoredEmptyOrRefused) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  HostCd silent("ignored", "ignored", 0x00000305u);
  silent.Track("ignored", "ignored");
  // From here on the entry answers null for its texts, so the word "ignored" must not turn up in
  // the files.
  silent.nullTexts = true;
  silent.tracks[0].nullTexts = true;
  int id = Add(silent);
  EXPECT_EQ(2062, id);

  HostCd promising("Amber Road", "Birchwood", 0x12345678u);
  promising.Track("Dawn", "Birchwood");
  promising.reportedTracks = 2;  // GetTrack(1) answers null
  int other = 0;
  // Only failure is required, not a particular code. The disc must not be counted, and the files
  // must still be consistent after Close.
  EXPECT_NE(VDB_OK, discs_->AddSorted(&promising, &other));
  EXPECT_EQ(1, discs_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());

  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  DiscFile discs = ReadDiscFile(Dir());
  ASSERT_EQ(1, discs.headerCount);
  const DiscRecord* record = discs.Find(2062);
  ASSERT_NE(nullptr, record);
  // A null text is stored as an empty one, in the track below as well.
  EXPECT_EQ(Text(), record->title);
  EXPECT_EQ(Text(), record->artist);
  ASSERT_EQ(1u, record->trackIds.size());
  TrackFile tracks = ReadTrackFile(Dir());
  const TrackRecord* track = tracks.Find(record->trackIds[0]);
  ASSERT_NE(nullptr, track);
  EXPECT_EQ(Text(), track->title);
  EXPECT_EQ(Text(), track->text3);
  // Empty keys belong to bucket 0.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Bytes(6, 0), LeBytes(2062)})), ReadFile(File("CT00.IDX"))));
}

// ---------------------------------------------------------------------------------------------
// What deleting writes

// Only bit 1 of the flags changes, in the disc record and in each of its track records.
TEST_F(HostDatabase, DeleteAtSetsTheDeletedBitAndLeavesEveryOtherByte) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  std::vector<HostCd> catalogue = SampleCatalogue();
  // Ids by title, so that each deleted disc can be found again later; this needs the sample titles
  // to be distinct.
  std::map<std::string, int> ids;
  for (const HostCd& cd : catalogue) ids[U8(cd.title)] = Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));

  // Totals of the sample catalogue. The loop deletes four discs with seven tracks between them,
  // which leaves one of each.
  int liveDiscs = 5;
  int liveTracks = 8;
  // A narrow disc with three tracks, an accented one, a Cyrillic one, a CJK one.
  for (const char* title : {"Amber Road", "Éclair", "Время", "一二三四五六七"}) {
    SCOPED_TRACE(title);
    const HostCd* source = nullptr;
    for (const HostCd& cd : catalogue)
      if (U8(cd.title) == title) source = &cd;
    ASSERT_NE(nullptr, source);
    // Needed in each round, because the checks further down switch to artist and hash order.
    // FindKey searches in the current order, and DeleteAt takes its ordinal in the same one.
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(1));
    int ordinal = discs_->FindKey(T(title).c_str());
    ASSERT_LE(0, ordinal);

    // The record areas: while the database is open its header counts are the library's business.
    Bytes discsBefore = Tail(ReadFile(File("VECDB.DAT")), 2062);
    Bytes tracksBefore = Tail(ReadFile(File("VETRKDB.DAT")), 2064);
    DiscFile parsed = ReadDiscFile(Dir());
    // Read before the delete, since the ids of the tracks to be marked come from this record.
    const DiscRecord* record = parsed.Find(static_cast<uint32_t>(ids[title]));
    ASSERT_NE(nullptr, record);

    ASSERT_EQ(VDB_OK, discs_->DeleteAt(ordinal));
    liveDiscs -= 1;
    liveTracks -= static_cast<int>(source->tracks.size());
    EXPECT_EQ(liveDiscs, discs_->GetCount());
    EXPECT_EQ(liveTracks, tracks_->GetCount());

    // The id is a file offset and the copy starts at 2062, so the difference is the record's place
    // in it. Flags start 18 bytes into a record, low byte first, so the deleted bit is in that
    // very byte.
    discsBefore[record->id - 2062 + 18] |= ENTRY_FLAG_DELETED;
    EXPECT_TRUE(SameBytes(discsBefore, Tail(ReadFile(File("VECDB.DAT")), 2062)));
    // The same step with the track header: id 2154 gives 2154 - 2064 + 18 = 108.
    for (uint32_t trackId : record->trackIds) tracksBefore[trackId - 2064 + 18] |= ENTRY_FLAG_DELETED;
    EXPECT_TRUE(SameBytes(tracksBefore, Tail(ReadFile(File("VETRKDB.DAT")), 2064)));

    // Gone from every index, but still readable by id.
    EXPECT_EQ(-1, discs_->FindKey(source->title.c_str()));
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(0));
    EXPECT_EQ(-1, discs_->FindKey(source->artist.c_str()));
    int count = 0;
    // The ordinal returned here counts in hash order, so mode 2 must be set before GetEntryAt uses
    // it. Another disc may share the key, so a hit is allowed as long as it is not the deleted
    // disc; with -1 the loop does not run.
    int first = discs_->FindHashKey(source->hashKey, &count);
    ASSERT_EQ(VDB_OK, discs_->SetSortMode(2));
    for (int i = 0; first >= 0 && i < count; ++i) {
      int result = 0;
      ICdEntry* other = discs_->GetEntryAt(first + i, &result, 0);
      ASSERT_NE(nullptr, other);
      EXPECT_NE(ids[title], other->GetId());
      // Entries handed out by the tables belong to the caller, who deletes them.
      delete other;
    }
    int result = -1;
    ICdEntry* deleted = discs_->GetEntry(ids[title], &result);
    ASSERT_NE(nullptr, deleted) << result;
    EXPECT_EQ(ENTRY_FLAG_DELETED, deleted->GetFlags() & ENTRY_FLAG_DELETED);
    EXPECT_EQ(title, U8(deleted->GetTitle()));
    delete deleted;
  }
  EXPECT_EQ((std::vector<std::string>{"Harbor Lights"}), DiscTitles(1));
  EXPECT_EQ((std::vector<std::string>{"Lantern"}), TrackTitles(0));
  ASSERT_EQ(VDB_OK, db_->Close());

  DiscFile discs = ReadDiscFile(Dir());
  TrackFile tracks = ReadTrackFile(Dir());
  // The header counts cover live records only; the deleted ones are still in the file.
  EXPECT_EQ(1, discs.headerCount);
  EXPECT_EQ(1, tracks.headerCount);
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  // Harbor Lights shares the hash key of Amber Road: only Amber Road's pair went.
  EXPECT_TRUE(
      SameBytes(HashIndexBytes(1, Cat({Hex("78 56 34 12"), LeBytes(static_cast<uint32_t>(ids["Harbor Lights"]))})),
                ReadFile(File("CH56.IDX"))));
}

// With equal keys, a delete that matched by key alone could take the wrong index entry or both.
// The surviving id is therefore checked in the hash, title and artist files.
TEST_F(HostDatabase, DeletingOneOfTwoEqualKeysRemovesExactlyItsOwnEntries) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  // Same title, same artist, same hash key: only the ids tell them apart.
  int first = Add(HostCd("Yellowtail", "Birchwood", 0x0000C0DEu).Track("Yellowtail", "Birchwood"));
  int second = Add(HostCd("Yellowtail", "Birchwood", 0x0000C0DEu).Track("Yellowtail", "Birchwood"));
  ASSERT_EQ(VDB_OK, db_->Close());
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  // Makes ordinals count in hash order, for GetEntryAt as well as DeleteAt, so both mean the same
  // disc by 1.
  ASSERT_EQ(VDB_OK, discs_->SetSortMode(2));
  int count = 0;
  EXPECT_EQ(0, discs_->FindHashKey(0x0000C0DEu, &count));
  EXPECT_EQ(2, count);
  // The second ordinal in hash order: whichever disc it is, only that one goes.
  int result = 0;
  ICdEntry* victim = discs_->GetEntryAt(1, &result, 0);
  ASSERT_NE(nullptr, victim);
  int victimId = victim->GetId();
  delete victim;
  int survivorId = victimId == first ? second : first;
  ASSERT_EQ(VDB_OK, discs_->DeleteAt(1));
  ASSERT_EQ(VDB_OK, db_->Close());

  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  Bytes survivor = LeBytes(static_cast<uint32_t>(survivorId));
  EXPECT_TRUE(SameBytes(HashIndexBytes(1, Cat({Hex("DE C0 00 00"), survivor})), ReadFile(File("CHC0.IDX"))));
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Yellow"), survivor})), ReadFile(File("CT59.IDX"))));
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Ascii("Birchw"), survivor})), ReadFile(File("CA42.IDX"))));
  TrackFile tracks = ReadTrackFile(Dir());
  // Both track records remain in the file. The loop then checks that just the one belonging to the
  // surviving disc is live.
  ASSERT_EQ(2u, tracks.records.size());
  for (const TrackRecord& t : tracks.records) EXPECT_EQ(t.cdId == survivorId, t.Live());
}

// Tracks added on their own, without a disc, and deleted by id and by ordinal.
TEST_F(HostDatabase, TrackTableAddsAndDeletesTracksOfItsOwn) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  HostTrack cailloux("Ça ira", "Zoë");
  HostTrack yarrow("Yarrow", "Zoë");
  HostTrack zvezda("Звезда", "Кино");
  int ids[3] = {0, 0, 0};
  ASSERT_EQ(VDB_OK, tracks_->AddSorted(&cailloux, &ids[0]));
  ASSERT_EQ(VDB_OK, tracks_->AddAppended(&yarrow, &ids[1]));
  ASSERT_EQ(VDB_OK, tracks_->AddSorted(&zvezda, &ids[2]));
  EXPECT_EQ(2064, ids[0]);
  // The first track takes 44 fixed bytes, 4 + 7 for its title, 4 + 4 for its artist and 3 * 5 for
  // the empty texts. That is 78 bytes, so the next id is 2142.
  EXPECT_EQ(2064 + 44 + 11 + 8 + 15, ids[1]);
  EXPECT_EQ(3, tracks_->GetCount());
  EXPECT_EQ(0, discs_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
  Bytes firstId = LeBytes(2064);
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 1, Cat({Hex("C7 61 20 69 72 61"), firstId})), ReadFile(File("STC7.IDX"))));
  // Both tracks have the same artist key, so they are kept in id order, 2064 before 2142, although
  // one was added sorted and the other appended.
  EXPECT_TRUE(SameBytes(TextIndexBytes(1, 2, Cat({Hex("5A 6F EB 00 00 00"), firstId, Hex("5A 6F EB 00 00 00"),
                                                   LeBytes(static_cast<uint32_t>(ids[1]))})),
                        ReadFile(File("SA5A.IDX"))));
  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));

  int result = -1;
  ITrackEntry* loose = tracks_->GetEntry(ids[0], &result);
  ASSERT_NE(nullptr, loose) << result;
  // A track without a disc stores 0 as its disc id.
  EXPECT_EQ(0, loose->GetCdId());
  EXPECT_EQ(nullptr, loose->GetCdEntry());  // no disc
  delete loose;

  Bytes before = Tail(ReadFile(File("VETRKDB.DAT")), 2064);
  ASSERT_EQ(VDB_OK, tracks_->Delete(ids[0]));
  EXPECT_NE(VDB_OK, tracks_->Delete(ids[0]));  // its index entries are gone
  ASSERT_EQ(VDB_OK, tracks_->SetSortMode(0));
  // Mode 0 searches by artist. Two tracks are left, and wide keys come after the one-byte ones, so
  // the Cyrillic artist is at ordinal 1.
  ASSERT_EQ(1, tracks_->FindKey(T("Кино").c_str()));
  ASSERT_EQ(VDB_OK, tracks_->DeleteAt(1));
  EXPECT_EQ(1, tracks_->GetCount());
  // Marks the track deleted by id and the one deleted by ordinal; both ways must change nothing
  // but this bit.
  before[static_cast<size_t>(ids[0]) - 2064 + 18] |= ENTRY_FLAG_DELETED;
  before[static_cast<size_t>(ids[2]) - 2064 + 18] |= ENTRY_FLAG_DELETED;
  EXPECT_TRUE(SameBytes(before, Tail(ReadFile(File("VETRKDB.DAT")), 2064)));
  EXPECT_EQ((std::vector<std::string>{"Yarrow"}), TrackTitles(1));
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  EXPECT_EQ(1, ReadTrackFile(Dir()).headerCount);
}

// Checks the sample data after a reopen in each sort order, then adds to the reopened database and
// reopens it once more to see old and new entries merged.
TEST_F(HostDatabase, ReopenedDatabaseKeepsItsDiscsAndAppendsBehindThem) {
  ASSERT_EQ(VDB_OK, db_->Create(Dir().c_str()));
  for (const HostCd& cd : SampleCatalogue()) Add(cd);
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));
  // The sizes show where the next records must begin, as ids are file offsets.
  size_t discBytes = ReadFile(File("VECDB.DAT")).size();
  size_t trackBytes = ReadFile(File("VETRKDB.DAT")).size();

  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  EXPECT_EQ(5, discs_->GetCount());
  EXPECT_EQ(8, tracks_->GetCount());
  EXPECT_EQ(SampleDiscsByArtist(), DiscTitles(0));
  EXPECT_EQ(SampleDiscsByTitle(), DiscTitles(1));
  EXPECT_EQ(SampleTracksByArtist(), TrackTitles(0));
  EXPECT_EQ(SampleTracksByTitle(), TrackTitles(1));

  // A new disc starts exactly where the file ended, so its id equals the old size.
  EXPECT_EQ(static_cast<int>(discBytes), Add(HostCd("Abbey Road", "Beatles", 0x00004200u).Track("Because", "Beatles")));
  int trackId = 0;
  HostTrack loose("Lone Track", "Nobody");
  ASSERT_EQ(VDB_OK, tracks_->AddSorted(&loose, &trackId));
  // Strictly greater, because the track of the disc added just before already took the place at
  // the old end.
  EXPECT_LT(static_cast<int>(trackBytes), trackId);
  ASSERT_EQ(VDB_OK, db_->Close());
  EXPECT_TRUE(DatabaseIsConsistent(Dir()));

  ASSERT_EQ(VDB_OK, db_->Open(Dir().c_str()));
  // The new title sorts to the front although its record is last in the file. One-byte titles go
  // by their code-page byte, which puts the accented E (C9) after H (48), and the wide titles
  // follow.
  EXPECT_EQ(
      (std::vector<std::string>{"Abbey Road", "Amber Road", "Harbor Lights", "Éclair", "Время", "一二三四五六七"}),
      DiscTitles(1));
  // Eight sample tracks, one that came with the new disc and one added on its own.
  EXPECT_EQ(10, tracks_->GetCount());
  ASSERT_EQ(VDB_OK, db_->Close());
}

}  // namespace
}  // namespace vdb_host
