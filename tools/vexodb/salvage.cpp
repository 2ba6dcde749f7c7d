#include "salvage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "background_work.h"
#include "disc_model.h"
#include "file_copy.h"
#include "file_flush.h"
#include "filler_record.h"
#include "mended_copy.h"
#include "progress.h"
#include "session.h"
#include "stored_record.h"
#include "utf.h"

namespace vexodb_cli {

namespace {

std::string Quoted(const std::u16string& text) { return "\"" + Utf16ToUtf8(text) + "\""; }

// Stretches of a copy that fillers took, or that a cut removed: [first, second).
using Stretches = std::vector<std::pair<uint64_t, uint64_t>>;

bool Inside(const Stretches& stretches, uint64_t pos) {
  auto it = std::upper_bound(stretches.begin(), stretches.end(), pos,
                             [](uint64_t p, const std::pair<uint64_t, uint64_t>& s) { return p < s.first; });
  return it != stretches.begin() && pos < (it - 1)->second;
}

// The passes read records without their narrow texts; a message reads the title again.
std::u16string TitleOf(DataFileReader* file, const TableLayout& layout, const StoredRecord& r) {
  if (r.wide) return r.title();
  StoredRecord again;
  std::string why;
  return ParseRecord(file, layout, r.id, &again, &why) == RecordState::kRecord ? again.title() : std::u16string();
}

std::string Name(DataFileReader* file, const TableLayout& layout, const StoredRecord& r) {
  return std::string(layout.label) + " " + std::to_string(r.id) + " " + Quoted(TitleOf(file, layout, r));
}

void OpenReader(DataFileReader* file, const std::string& path, const char* name) {
  std::string why;
  if (!file->Open(path, &why)) throw CommandError(std::string(name) + ": " + why);
}

// Walks the records of file (the old data file or its copy) front to back and hands each
// complete one to visit. Each damaged stretch is overwritten in copy with fillers; one too
// short for a filler takes in the records behind it until it is long enough (each of them is
// lost, and named when live). A torn last record, or damage that reaches the end of the file,
// is cut off the copy. The stretches mended go to mended, in file order.
template <class Visit>
void WalkMending(DataFileReader* file, const TableLayout& layout, MendedCopy* copy, LossList* lost, ProgressBar* bar,
                 Stretches* mended, Visit visit) {
  const uint64_t least = MinFillerLength(layout);
  const std::string label = layout.label;
  StoredRecord r;
  std::string why;
  uint64_t pos = layout.headerSize;
  while (pos < file->size()) {
    bar->Update(static_cast<long long>(pos), static_cast<long long>(file->size()));
    const RecordState state = ParseRecord(file, layout, pos, &r, &why, 0);
    if (state == RecordState::kRecord) {
      visit(r);
      pos += r.length;
      continue;
    }
    if (state == RecordState::kTorn) {
      lost->Add(label + " record at " + std::to_string(pos) + ": cut short by the end of the file");
      copy->CutAt(pos);
      mended->emplace_back(pos, file->size());
      return;
    }
    uint64_t end = ResyncAfter(file, layout, pos);
    lost->Add(label + " record at " + std::to_string(pos) + ": " + why + " (" + std::to_string(end - pos) + " bytes)");
    while (end < file->size() && end - pos < least) {
      const RecordState next = ParseRecord(file, layout, end, &r, &why, 0);
      if (next == RecordState::kRecord) {
        if (r.live()) lost->Add(Name(file, layout, r) + ": overwritten to fill the damaged bytes in front of it");
        end += r.length;
      } else {
        end = next == RecordState::kTorn ? file->size() : ResyncAfter(file, layout, end);
      }
    }
    if (end >= file->size()) {
      copy->CutAt(pos);
      mended->emplace_back(pos, file->size());
      return;
    }
    copy->Fill(pos, end - pos);
    mended->emplace_back(pos, end);
    pos = end;
  }
}

// The progress of the library's work in another thread, for a bar this one draws.
class SharedProgress : public IProgress {
 public:
  int OnProgress(int millionths) override {
    millionths_ = millionths;
    return 1;
  }
  int millionths() const { return millionths_; }

 private:
  std::atomic<int> millionths_{0};
};

// The live tracks of a sound track file that claimed (sorted) does not list, up to end (the
// file's size, or where its torn last record begins). The check found every record of the
// file sound, so the walk goes from record to record by their size fields and reads only
// their headers.
std::vector<uint32_t> UnclaimedTracks(DataFileReader* file, const std::vector<uint32_t>& claimed, uint64_t end) {
  std::vector<uint32_t> unclaimed;
  ProgressBar bar("finding the tracks of lost discs", "bytes");
  size_t next = 0;
  uint64_t pos = kTrackLayout.headerSize;
  while (pos < end) {
    bar.Update(static_cast<long long>(pos), static_cast<long long>(end));
    const unsigned char* h = end - pos < kTrackLayout.recordHeaderSize ? nullptr : file->Fetch(pos, kTrackLayout.recordHeaderSize);
    const uint32_t size = h == nullptr ? 0 : Fixed32(h + 4);
    if (h == nullptr || std::memcmp(h, kTrackLayout.recordMagic, 4) != 0 || size < kTrackLayout.recordHeaderSize ||
        size > end - pos) {
      throw CommandError(std::string(kTrackLayout.dataFile) + " record at " + std::to_string(pos) +
                         " changed during the repair");
    }
    const uint32_t id = static_cast<uint32_t>(pos);
    while (next < claimed.size() && claimed[next] < id) ++next;
    const bool live = (Fixed32(h + kRecordFlagsAt) & ENTRY_FLAG_DELETED) == 0;
    if (live && (next == claimed.size() || claimed[next] != id)) unclaimed.push_back(id);
    pos += size;
  }
  bar.Finish();
  return unclaimed;
}

// The disc file's part: decides for every live disc whether it stays as it is, is added back,
// or is lost, and collects the tracks that stay.
class DiscPass {
 public:
  // discs, tracks: the old data files; mended: the stretches of the track copy that fillers took.
  DiscPass(DataFileReader* discs, DataFileReader* tracks, const Stretches* mended, MendedCopy* copy, LossList* lost,
           SalvagePlan* plan, std::vector<uint32_t>* claimed)
      : discs_(discs), tracks_(tracks), mended_(mended), copy_(copy), lost_(lost), plan_(plan), claimed_(claimed) {}

  void operator()(const StoredRecord& r) {
    if (!r.live()) {
      copy_->Retire(r);
      return;
    }
    const std::string numbers = DiscNumbersProblem(r.numbers);
    if (!numbers.empty()) {
      lost_->Add(Name(discs_, kDiscLayout, r) + ": " + numbers);
      copy_->Fill(r.id, r.length);
      return;
    }
    intact_.clear();
    bool whole = !StoredWideWithoutNeed(r);
    for (uint32_t id : r.trackIds) {
      if (IntactTrack(r, id)) {
        intact_.push_back(id);
        whole = whole && !StoredWideWithoutNeed(t_);
      } else {
        whole = false;
      }
    }
    if (whole && HoldsTwice(intact_)) whole = false;
    if (whole) {
      copy_->Keep(r);
      claimed_->insert(claimed_->end(), intact_.begin(), intact_.end());
      ++plan_->discsInPlace;
      plan_->tracksInPlace += static_cast<int>(intact_.size());
      return;
    }
    copy_->Retire(r);
    plan_->addBack.push_back(r.id);
    plan_->addBackFrom.push_back(plan_->addBackTracks.size());
    plan_->addBackTracks.insert(plan_->addBackTracks.end(), intact_.begin(), intact_.end());
  }

 private:
  // Whether track id of disc r is an intact live track of it; names it as lost when not.
  bool IntactTrack(const StoredRecord& r, uint32_t id) {
    auto track = [&]() { return Name(discs_, kDiscLayout, r) + ", track " + std::to_string(id); };
    auto named = [&]() { return track() + " " + Quoted(TitleOf(tracks_, kTrackLayout, t_)); };
    if (id < kTrackLayout.headerSize || id >= tracks_->size()) {
      lost_->Add(track() + ": no track record starts there");
      return false;
    }
    std::string why;
    const RecordState ts = ParseRecord(tracks_, kTrackLayout, id, &t_, &why, 0);
    if (ts != RecordState::kRecord) {
      lost_->Add(track() + ": " + (ts == RecordState::kTorn ? std::string("cut short by the end of the file") : why));
    } else if (Inside(*mended_, id)) {
      lost_->Add(named() + ": overwritten to fill the damaged bytes in front of it");
    } else if (!t_.live()) {
      lost_->Add(named() + ": deleted");
    } else if (static_cast<uint32_t>(t_.cdId) != r.id) {
      lost_->Add(named() + ": names disc " + std::to_string(t_.cdId));
    } else if (!TrackNumbersProblem(t_.numbers).empty()) {
      lost_->Add(named() + ": " + TrackNumbersProblem(t_.numbers));
    } else {
      return true;
    }
    return false;
  }

  // A disc listing one track twice is added back: the library stores the track twice then.
  static bool HoldsTwice(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
  }

  DataFileReader* discs_;
  DataFileReader* tracks_;
  const Stretches* mended_;
  MendedCopy* copy_;
  LossList* lost_;
  SalvagePlan* plan_;
  std::vector<uint32_t>* claimed_;
  std::vector<uint32_t> intact_;
  StoredRecord t_;
};

}  // namespace

SalvagePlan MendCopies(const std::string& dir, const std::string& fresh, const TrackFileState& trackFile, LossList* lost,
                       FileFlush* flush, const IndexRebuild& rebuild) {
  const std::string discPath = std::string("/") + kDiscLayout.dataFile, trackPath = std::string("/") + kTrackLayout.dataFile;
  const int liveTracks = trackFile.liveRecords > 0 ? trackFile.liveRecords : 0;
  {
    ProgressBar bar("copying the disc data file");
    CopyFileBytes(dir + discPath, fresh + discPath);
    bar.Finish();
  }
  SalvagePlan plan;
  // The track copy is final before the discs are judged: copied, with its damaged stretches
  // filled and every record as the library writes it, its live tracks left live. Its indexes
  // are then rebuilt beside the disc pass, in a thread of their own, and the live tracks that
  // no kept disc claims are deleted through the library afterwards.
  std::atomic<bool> trackDone(false);
  SharedProgress trackProgress;
  FileFlush trackFlush;  // the track copy's, started by the work that finishes it
  BackgroundWork trackWork;
  auto startTracks = [&](bool copyFirst) {
    trackWork.Start([&, copyFirst]() {
      struct Done {
        std::atomic<bool>* done;
        ~Done() { *done = true; }
      } done{&trackDone};
      if (copyFirst) CopyFileBytes(dir + trackPath, fresh + trackPath);
      MendedCopy copy(fresh + trackPath, kTrackLayout);
      if (copyFirst && trackFile.tornAt != 0) copy.CutAt(trackFile.tornAt);
      // The library's Repair scans the records only behind a header count other than 0.
      copy.WriteHeader(liveTracks);
      copy.Close();
      // Most of the copy's bytes reach the disk while the library rebuilds its indexes.
      trackFlush.Start({fresh + trackPath});
      rebuild(false, &trackProgress);
    });
  };
  DataFileReader oldTracks;
  OpenReader(&oldTracks, dir + trackPath, kTrackLayout.dataFile);
  Stretches trackStretches, discStretches;
  if (!trackFile.damaged) {
    // Every record is sound: the copy is final once made, a torn last record cut off.
    if (trackFile.tornAt != 0) {
      lost->Add(std::string(kTrackLayout.label) + " record at " + std::to_string(trackFile.tornAt) +
                ": cut short by the end of the file");
    }
    startTracks(true);
  } else {
    // The damaged stretches are filled first, so that the discs know which of their tracks
    // the fillers took. A live track that cannot stay even deleted is claimed by no disc. The
    // walk goes beside the copy, behind it: each change waits until the copy has passed it.
    std::atomic<uint64_t> copied(0);
    MakeEmptyFile(fresh + trackPath);
    BackgroundWork copying;
    copying.Start([&]() { CopyFileBytes(dir + trackPath, fresh + trackPath, &copied); });
    MendedCopy trackCopy(fresh + trackPath, kTrackLayout);
    trackCopy.FollowCopy(&copied);
    ProgressBar bar("mending tracks", "bytes");
    WalkMending(&oldTracks, kTrackLayout, &trackCopy, lost, &bar, &trackStretches, [&](const StoredRecord& r) {
      if (r.live() && !trackCopy.MustGo(r)) {
        trackCopy.Keep(r);
      } else {
        trackCopy.Retire(r);
      }
    });
    bar.Finish();
    copying.Wait();
    trackCopy.Close();
    startTracks(false);
  }
  MendedCopy discCopy(fresh + discPath, kDiscLayout);
  std::vector<uint32_t> claimed;
  // Grown as it fills, the list would take three times its size for a moment.
  claimed.reserve(static_cast<size_t>(liveTracks));
  {
    DataFileReader discs;
    OpenReader(&discs, dir + discPath, kDiscLayout.dataFile);
    ProgressBar bar("mending discs", "bytes");
    WalkMending(&discs, kDiscLayout, &discCopy, lost, &bar, &discStretches,
                DiscPass(&discs, &oldTracks, &trackStretches, &discCopy, lost, &plan, &claimed));
    bar.Finish();
  }
  discCopy.WriteHeader(plan.discsInPlace);
  discCopy.Close();
  flush->Start({fresh + discPath});
  {
    ProgressBar bar("rebuilding disc indexes");
    bar.SetLibraryTotal(plan.discsInPlace, "discs");
    rebuild(true, &bar);
    bar.Finish();
  }
  // The kept discs claim distinct live tracks (each names its disc), and the copy holds at
  // most the live tracks the check counted: when they claim as many, they claim every one.
  if (claimed.size() != static_cast<size_t>(liveTracks)) {
    std::sort(claimed.begin(), claimed.end());
    // The mended copy is complete (its thread writes only the file header from now on); a
    // sound old file is the copy's bytes, up to a torn last record.
    DataFileReader copy;
    if (trackFile.damaged) OpenReader(&copy, fresh + trackPath, kTrackLayout.dataFile);
    DataFileReader* tracks = trackFile.damaged ? &copy : &oldTracks;
    const uint64_t end = !trackFile.damaged && trackFile.tornAt != 0 ? trackFile.tornAt : tracks->size();
    plan.unclaimed = UnclaimedTracks(tracks, claimed, end);
  }
  if (!trackDone) {
    ProgressBar bar("rebuilding track indexes");
    bar.SetLibraryTotal(liveTracks, "tracks");
    while (!trackDone) {
      bar.OnProgress(trackProgress.millionths());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bar.Finish();
  }
  trackWork.Wait();
  if (!trackFlush.Wait()) {
    throw CommandError("putting " + trackFlush.failure() + " on the disk failed; the old files are unchanged");
  }
  return plan;
}

namespace {

DiscData DiscOf(const StoredRecord& r) {
  DiscData d;
  d.title = r.text[0], d.artist = r.text[1], d.text1 = r.text[2], d.text2 = r.text[3];
  d.value1 = r.numbers.value1, d.value2 = r.numbers.value2, d.code = r.numbers.code;
  d.shortValue = static_cast<short>(r.numbers.shortValue);
  d.flags = r.numbers.flags & ~(ENTRY_FLAG_WIDE | ENTRY_FLAG_DELETED);
  d.hashKey = r.hashKey;
  return d;
}

TrackData TrackOf(const StoredRecord& r) {
  TrackData t;
  t.title = r.text[0], t.artist = r.text[1], t.text1 = r.text[2], t.text2 = r.text[3], t.text3 = r.text[4];
  t.value1 = r.numbers.value1, t.value2 = r.numbers.value2, t.code = r.numbers.code;
  t.shortValue = static_cast<short>(r.numbers.shortValue);
  t.flags = r.numbers.flags & ~(ENTRY_FLAG_WIDE | ENTRY_FLAG_DELETED);
  return t;
}

// The record at id of file, which the mending found complete.
void ReadAgain(DataFileReader* file, const TableLayout& layout, uint32_t id, StoredRecord* r) {
  std::string why;
  if (ParseRecord(file, layout, id, r, &why) != RecordState::kRecord) {
    throw CommandError(std::string(layout.dataFile) + " record at " + std::to_string(id) + " changed during the repair");
  }
}

}  // namespace

int AddBack(const std::string& dir, const std::string& fresh, const SalvagePlan& plan, std::ostream* ids) {
  if (plan.addBack.empty() && plan.unclaimed.empty()) return 0;
  Session s;
  s.Open(fresh);
  // The tracks of discs that were lost, deleted as the library deletes.
  for (uint32_t id : plan.unclaimed) Require(s.tracks()->Delete(static_cast<int>(id)), "deleting track " + std::to_string(id));
  DataFileReader discs, tracks;
  OpenReader(&discs, dir + "/" + kDiscLayout.dataFile, kDiscLayout.dataFile);
  OpenReader(&tracks, dir + "/" + kTrackLayout.dataFile, kTrackLayout.dataFile);
  int added = 0;
  StoredRecord r;
  for (size_t k = 0; k < plan.addBack.size(); ++k) {
    ReadAgain(&discs, kDiscLayout, plan.addBack[k], &r);
    DiscData d = DiscOf(r);
    const size_t from = plan.addBackFrom[k];
    const size_t to = k + 1 < plan.addBack.size() ? plan.addBackFrom[k + 1] : plan.addBackTracks.size();
    for (size_t i = from; i < to; ++i) {
      ReadAgain(&tracks, kTrackLayout, plan.addBackTracks[i], &r);
      d.tracks.push_back(TrackOf(r));
    }
    int id = 0;
    Require(AddDisc(s.discs(), d, false, &id), "adding disc " + std::to_string(plan.addBack[k]) + " back");
    *ids << "disc " << plan.addBack[k] << " " << id << "\n";
    int code = 0;
    ICdEntry* entry = s.discs()->GetEntry(id, &code);
    Require(entry == nullptr ? (code != 0 ? code : -5) : 0, "reading disc " + std::to_string(id) + " back");
    for (int i = 0; i < entry->GetTrackCount() && from + static_cast<size_t>(i) < to; ++i) {
      ITrackEntry* track = entry->GetTrack(i);
      if (track != nullptr) *ids << "track " << plan.addBackTracks[from + static_cast<size_t>(i)] << " " << track->GetId() << "\n";
      delete track;
    }
    delete entry;
    added += static_cast<int>(to - from);
  }
  s.Close();
  return added;
}

}  // namespace vexodb_cli
