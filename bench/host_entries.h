// The benchmark host's own entry and progress objects: thin views of the collection that the
// library reads through ICdEntry and ITrackEntry when a disc is added. Copies that the library
// asks for (GetTrack, Clone) are new objects that the library deletes.
#ifndef VEXODB_BENCH_HOST_ENTRIES_H
#define VEXODB_BENCH_HOST_ENTRIES_H

#include <vector>

#include "VexoDb.h"
#include "collection.h"

namespace vexodb_bench {

// These entry classes present one disc and its tracks of a Collection without copying texts: each
// getter follows a pointer to the collection's record, and the texts come straight from the arena.
// The only state they own is the ids given through SetId, SetCdId and SetTrackId. HostDisc keeps
// the ids of its tracks, and GetTrack builds a new HostTrack carrying them. The collection must
// outlive the objects, and its vectors must not grow while records or returned texts are in use.
class HostTrack : public ITrackEntry {
 public:
  HostTrack(const Collection* c, const Track* t) : c_(c), t_(t) {}

  const unsigned short* GetTitle() const override { return c_->Text(t_->title); }
  const unsigned short* GetArtist() const override { return c_->Text(t_->artist); }
  const unsigned short* GetText1() const override { return c_->Text(t_->text1); }
  int GetValue1() const override { return t_->value1; }
  int GetValue2() const override { return t_->value2; }
  int GetFlags() const override { return t_->flags; }
  short GetShortValue() const override { return t_->shortValue; }
  const unsigned short* GetText2() const override { return c_->Text(t_->text2); }
  int GetCode() const override { return t_->code; }
  int GetId() const override { return id_; }
  int GetValue3() const override { return t_->value3; }
  const unsigned short* GetText3() const override { return c_->Text(t_->text3); }
  ICdEntry* GetCdEntry() const override { return nullptr; }  // the host keeps no disc objects
  int SetCdId(int cdId) override {
    cdId_ = cdId;
    return VDB_OK;
  }
  int GetCdId() const override { return cdId_; }
  int SetId(int id) override {
    id_ = id;
    return VDB_OK;
  }
  // The copy shares the collection's record but has its own ids, so a later SetId on either object
  // leaves the other unchanged.
  ITrackEntry* Clone() const override { return new HostTrack(*this); }

 private:
  const Collection* c_;
  const Track* t_;
  int id_ = 0;
  int cdId_ = 0;
};

class HostDisc : public ICdEntry {
 public:
  // One id slot for each track, 0 until SetTrackId fills it. The size equals GetTrackCount, so one
  // range check covers both the track and its slot.
  HostDisc(const Collection* c, const Disc* d) : c_(c), d_(d), trackIds_(d->trackCount, 0) {}

  const unsigned short* GetTitle() const override { return c_->Text(d_->title); }
  const unsigned short* GetArtist() const override { return c_->Text(d_->artist); }
  const unsigned short* GetText1() const override { return c_->Text(d_->text1); }
  int GetValue1() const override { return d_->value1; }
  int GetValue2() const override { return d_->value2; }
  int GetFlags() const override { return d_->flags; }
  short GetShortValue() const override { return d_->shortValue; }
  const unsigned short* GetText2() const override { return c_->Text(d_->text2); }
  int GetCode() const override { return d_->code; }
  int GetId() const override { return id_; }
  unsigned int GetHashKey() const override { return d_->hashKey; }
  int SetId(int id) override {
    id_ = id;
    return VDB_OK;
  }
  ICdEntry* Clone() const override { return new HostDisc(*this); }
  int GetTrackCount() const override { return static_cast<int>(d_->trackCount); }
  ITrackEntry* GetTrack(int index) const override {
    if (index < 0 || index >= GetTrackCount()) return nullptr;
    // The index counts within the disc: with firstTrack 40, index 2 reads tracks[42].
    HostTrack* t = new HostTrack(c_, &c_->tracks[d_->firstTrack + static_cast<unsigned>(index)]);
    // The new track takes the ids as they stand now; ids set on the disc later do not reach tracks
    // already handed out.
    t->SetId(trackIds_[static_cast<size_t>(index)]);
    t->SetCdId(id_);
    return t;
  }
  int SetTrackId(int index, int id) override {
    if (index < 0 || index >= GetTrackCount()) return VDB_ERR_ARGUMENT;
    trackIds_[static_cast<size_t>(index)] = id;
    return VDB_OK;
  }

 private:
  const Collection* c_;
  const Disc* d_;
  int id_ = 0;
  std::vector<int> trackIds_;
};

// Counts the reports and never cancels.
class CountingProgress : public IProgress {
 public:
  int OnProgress(int millionths) override {
    ++calls;
    last = millionths;
    return 1;
  }
  long calls = 0;
  int last = 0;
};

}  // namespace vexodb_bench

#endif
