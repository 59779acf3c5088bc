// The run's state in one SQLite database (WAL mode): what a scan records is
// held in memory and written in one transaction when the scan ends, so a
// killed run leaves the file as it was before or after that scan; only
// sightings go ahead in groups of their own (so that a long scan holds no
// memory per message), which a crash may lose at no cost. Several runs may
// share the file; SQLite's locking keeps them apart. Its files are read and
// written through the platform (state/platform_vfs.h).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "area/state_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ossmek {

class SqliteStateStore final : public StateStore {
 public:
  // Opens the database, creating it when `writable`. A store that is not
  // writable reads the file (an empty state when there is none) and keeps
  // what the run records in memory only. Null, with `error` set, when the
  // file cannot be used.
  static std::unique_ptr<SqliteStateStore> Open(const std::string& fileName, bool writable, std::string& error);
  ~SqliteStateStore() override;
  SqliteStateStore(const SqliteStateStore&) = delete;
  SqliteStateStore& operator=(const SqliteStateStore&) = delete;

  const std::string& FileName() const override { return fileName_; }
  std::optional<std::uint32_t> NextMsgIdSerial(std::uint32_t clockSerial) override;
  std::optional<AreaMark> Mark(const std::string& area) override;
  void SetMark(const std::string& area, const AreaMark& mark) override;
  void RecordHandled(const std::string& area, std::int32_t number, const std::string& key) override;
  std::vector<HandledMessage> HandledAbove(const std::string& area, std::int32_t number) override;
  void ForgetHandledBelow(const std::string& area, std::int32_t number) override;
  void Record(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override;
  void RecordOwnCopy(const std::string& key, const std::string& area, std::int32_t number, std::int64_t now) override;
  bool SeenElsewhere(const std::string& key, const std::string& area, std::int32_t number, std::int64_t since) override;
  bool HoldsEarlierKeys() override { return earlierKeys_; }
  void TakeOverEarlierSighting(const std::string& earlierKey, const std::string& key, const std::string& area,
                               std::int32_t number) override;
  bool KeepMovedCopies(const std::string& area, const std::vector<SourceCopies>& sources) override;
  bool HoldsMovedCopies(const std::string& area) override;
  std::vector<MovedCopy> MovedCopies(const std::string& area, const std::string& source) override;
  void ForgetMovedCopies(const std::string& area, const std::string& source) override;
  bool KeepUnconfirmedSaves(const std::string& target, const std::function<std::int32_t()>& start) override;
  std::vector<std::int32_t> UnconfirmedSaveStarts(const std::string& target) override;
  void EndUnconfirmedSaves() override;
  bool Commit(std::int64_t since) override;
  std::string LastFailure() const override { return failure_; }

  // Takes over, once per file, the last serial that runs before the state
  // kept in `serialFile`.
  void TakeOverSerialFile(const std::string& serialFile, std::optional<std::uint32_t> serial);

  // How many records of messages without MSGID this opening found under
  // the earlier versions' key (0 when none, or when they were found before).
  std::int64_t EarlierKeysFound() const { return earlierKeysFound_; }

 private:
  // One try of Open; `busy` tells a failure because another run held the
  // database at a moment that SQLite's own waiting does not cover.
  static std::unique_ptr<SqliteStateStore> OpenOnce(const std::string& fileName, bool writable, std::string& error,
                                                    bool& busy);
  class Statement;
  struct Sighting {
    const std::string* area;  // one of areas_
    std::int32_t number;
    std::int64_t time;
    std::int64_t order;  // this scan's count of sightings when it was recorded, or the file's (kept)
    bool ownCopy;
    bool kept = false;  // time and order taken over from the file's record under an earlier key
  };
  // A record of the file, as a lookup of its key returns it.
  struct StoredSighting {
    std::string area;
    std::int32_t number;
    std::int64_t time;
    std::int64_t order;
    bool ownCopy;
  };

  SqliteStateStore(sqlite3* db, std::string fileName, bool writable);
  bool Execute(const char* sql);
  // The lookups of a scan share one read transaction (each on its own would
  // take and drop the file's locks); it ends before anything is written.
  void KeepReading();
  void StopReading();
  bool Begin();
  bool Finish(bool ok);  // COMMIT when ok, else ROLLBACK; true when committed
  std::optional<std::uint32_t> StoredSerial();
  bool StoreSerial(std::uint32_t serial);
  std::int64_t StoredSeenOrder();
  std::optional<std::int64_t> MetaValue(const char* name);
  bool PutMeta(const char* name, std::int64_t value);
  bool ConvertEarlierKeys();
  bool StillHoldsEarlierKeys();
  // The key as the file holds it: a file no run of this version wrote keeps
  // the earlier keys under the prefix of the present ones.
  std::string FileKey(const std::string& key) const;
  // The file's records of `key`, looked up once for the Record and the
  // SeenElsewhere of one message.
  const std::vector<StoredSighting>& FileSightings(const std::string& key);
  Sighting* Pending(const std::string& key, const std::string& area, std::int32_t number);
  void AddPending(const std::string& key, const std::string& area, const Sighting& sighting);
  bool WriteSightings();
  void DropSightings();
  void WriteAheadWhenMany();
  Statement& Prepared(std::unique_ptr<Statement>& slot, const char* sql);
  // The last record of unconfirmed saves in the file when this run first looked.
  std::int64_t UnconfirmedBefore();

  sqlite3* db_;  // null: no file yet (a store that is not writable)
  std::string fileName_;
  bool writable_;
  bool reading_ = false;
  bool seenOrdered_ = true;  // false: a file from before sightings kept their order, only read
  bool keysConverted_ = true;  // false: a file from before the present keys, only read
  bool earlierKeys_ = false;
  std::int64_t earlierKeysFound_ = 0;
  std::unique_ptr<Statement> getMeta_, putMeta_, getMark_, putMark_, findSeen_, putSeen_, ageSeen_, putCopy_,
      anyCopy_, getCopies_, dropCopies_, putHandled_, getHandled_, dropHandled_, getSeenAt_, putUnconfirmed_,
      getUnconfirmed_, dropUnconfirmed_, dropUnconfirmedOne_;

  // Serials given out up to `last_`, reserved in the file up to `reserved_`.
  std::optional<std::uint32_t> last_;
  std::uint32_t reserved_ = 0;

  // What this scan recorded, until Commit writes it.
  std::unordered_map<std::string, AreaMark> marks_;
  std::vector<std::pair<std::string, HandledMessage>> handled_;  // area, message
  std::unordered_map<std::string, std::int32_t> handledGoneBelow_;
  std::string failure_;  // why the last Mark or Commit failed
  std::unordered_multimap<std::string, Sighting> sightings_;
  std::int64_t recorded_ = 0;
  std::size_t writeAheadAt_;  // sightings held when the next group goes ahead
  std::optional<std::string> lookedUp_;  // the key of fileSightings_
  std::vector<StoredSighting> fileSightings_;
  std::unordered_set<std::string> areas_;  // a scan's sightings share their area
  std::set<std::pair<std::string, std::string>> forgotten_;  // moved copies to drop: area, source
  // This run's records of unconfirmed saves since the last Commit: target, record.
  std::map<std::string, std::int64_t> ownUnconfirmed_;
  std::optional<std::int64_t> unconfirmedBefore_;
};

}  // namespace ossmek
