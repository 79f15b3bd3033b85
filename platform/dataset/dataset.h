// The in-memory record set: typed rows with nested tables, a cursor, browse /
// edit / insert states, a change log with original values, calculated fields,
// aggregates, and one-call apply through a Provider with per-record reconcile.
//
// A root record set owns its rows. A nested record set (setMaster) owns
// nothing: it always shows the child table of its master's current row, and
// follows the master whenever that row changes. Edits write straight into the
// row, with a copy kept for cancel, so views never cache values on the side;
// they follow the signals below.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "field.h"
#include "provider.h"

namespace ds {

class Dataset;
class AggregateExpr;
struct Row;
struct Table;

// A field of one row, read and written by name or index. Fields of the current
// record come from Dataset::field(); a calculated-fields handler gets them for
// the row it calculates.
class Field {
  public:
    Field(Dataset* ds, Row* row, int index) : ds_(ds), row_(row), index_(index) {}

    const FieldDef& def() const;
    const QString& name() const { return def().name; }
    QVariant value() const;
    bool isNull() const;
    double asFloat() const;
    qint64 asInteger() const;
    QString asString() const;
    bool asBoolean() const;
    QDateTime asDateTime() const;
    QString displayText() const;

    void setValue(const QVariant& v);
    void setFloat(double v);  // setValue(v), quicker in a calculated-fields handler
    void clear() { setValue(QVariant()); }

  private:
    const QVariant& stored() const;

    Dataset* ds_;
    Row* row_;
    int index_;
};

enum class UpdateStatus { Unmodified, Modified, Inserted, Deleted };
enum class ReconcileAction { Skip, Abort, Cancel };

struct ReconcileError {
    QString message;
    int id = 0;
    std::vector<QVariant> values;  // the refused record as it was sent, one per field
};

// How a refused change is settled against the server's current copy of its record.
enum class Resolution {
    TakeServer,  // the local record becomes the server's copy (or goes, if the server has none)
    KeepMine,    // the local values stay, sent next time over the server's copy
};

class Dataset : public QObject {
    Q_OBJECT
  public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit Dataset(const QString& name, QObject* parent = nullptr);
    ~Dataset() override;

    const QString& name() const { return name_; }

    // ---- definitions
    void addField(FieldDef def);
    void addAggregate(const QString& name, const QString& expression);
    const Layout& layout() const { return *layout_; }
    int fieldCount() const { return int(layout_->fields.size()); }
    const FieldDef& fieldDef(int index) const { return layout_->fields[index]; }
    int fieldIndex(const QString& name) const { return layout_->indexOf(name); }
    int requireField(const QString& name) const;  // raises "<set>: Field 'X' not found"

    // ---- nesting and feeding
    void setMaster(Dataset* master, const QString& nestedField);
    Dataset* master() const { return master_; }
    Dataset* root();
    void setProvider(Provider* provider) { provider_ = provider; }
    Provider* provider() const { return provider_; }
    Params& params() { return params_; }
    void setParam(const QString& name, const QVariant& value, Param::Kind kind = Param::Kind::Text);
    QVariant param(const QString& name) const;

    // ---- lifecycle
    void open();  // root: fetch from the provider; nested: follow the master
    void openPacket(const QByteArray& jsonPacket);  // root: load rows from a packet
    void createDataSet();  // root: an empty local table from the declared fields
    void close();
    bool isActive() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    bool isEditing() const { return state_ == State::Edit || state_ == State::Insert; }
    // Whether an open edit here or in a nested set holds something to keep: an
    // inserted record, a stored value that differs from the record's, or typed
    // text that did not read (holdInput). A master put into editing only
    // because a child was edited holds nothing.
    bool editModified() const;
    QByteArray packet() const;  // the rows as a JSON data packet
    // The binary data-packet form (flat sets only), in memory and as a file
    // written through a temporary file so a failed save keeps the old one.
    QByteArray binaryPacket() const;
    void openBinaryPacket(const QByteArray& data);
    void loadFromFile(const QString& path);
    void saveToFile(const QString& path) const;

    // ---- cursor
    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const { return cur_; }  // 0-based; -1 on an empty set
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);
    bool locate(const QString& fieldName, const QVariant& value);

    // ---- the current record
    Field field(const QString& name);
    Field field(int index);
    Field fieldByName(const QString& name) { return field(name); }
    QVariant value(const QString& name) { return field(name).value(); }
    void setValue(const QString& name, const QVariant& v) { field(name).setValue(v); }
    UpdateStatus updateStatus() const;

    // ---- any row, for views
    QVariant valueAt(int row, int field);
    UpdateStatus updateStatusAt(int row) const;

    // ---- editing
    void insert();
    void append();
    void edit();
    void post();
    void cancel();
    void remove();
    void checkBrowseMode();  // posts an open edit

    // ---- typed text that did not read
    // An editor whose text does not read as a value of its field (a date that
    // is no date, a number that is no number) holds it here, one hold per
    // editor, for the current record: while any is held here, post() refuses,
    // naming the field, so the record is neither posted nor sent with a value
    // other than the one on screen. `why` is the reading's own complaint. The
    // editor releases it once its text reads or is undone; cancelling the
    // edit, moving to another record and closing drop them all.
    void holdInput(const void* editor, int field, const QString& why);
    void releaseInput(const void* editor);
    bool holdsInput(const void* editor) const;

    // ---- change log
    int changeCount() const;  // changed records of this set's tables and everything nested below
    bool hasChanges() const { return changeCount() > 0; }
    QByteArray delta() const;         // JSON delta of this root's whole tree
    int applyUpdates(int maxErrors);  // returns the number of refused records
    void cancelUpdates();             // drops every pending change, restoring the fetched rows
    // A record whose pending change waits for the person's decision: the
    // sends of applyUpdates leave its change out (an insert with everything
    // nested under it), so the others go; delta() still carries it, for a
    // copy kept elsewhere. Posting or deleting the record again, cancelUpdates
    // and close end the wait. Root only; keyField names the record's key.
    void setWaiting(const QString& keyField, const QVariant& key);
    int waitingCount() const { return int(waiting_.size()); }
    // Changed records that the next applyUpdates would carry: all but those waiting.
    int sendableCount() const;
    // Settles the pending change of the record whose keyField holds key (in
    // this root's tree, at any depth) against serverPacket, the tree fetched
    // again from the provider. Returns false when no pending record has that key.
    bool resolve(const QByteArray& serverPacket, const QString& keyField, const QVariant& key,
                 Resolution how);
    // Where the pending record whose keyField holds key and the server's copy
    // of it in serverPacket disagree, field by field, as a person reads them.
    // `found` is false when the server no longer has the record.
    struct Difference {
        QString label;
        QString mine;
        QString theirs;
    };
    std::vector<Difference> differences(const QByteArray& serverPacket, const QString& keyField,
                                        const QVariant& key, bool* found = nullptr);
    // A change log kept outside the tree, as delta() wrote it, matched to the
    // tree's records by their key fields (platform/dataset/changelog.cpp).
    // restoreChanges puts it back as pending changes into a freshly fetched
    // tree (after a crash); a record the tree no longer has comes back as the
    // log saw it, so the send tells what became of it. acceptDelta records that
    // those changes reached the server although its answer never arrived: they
    // become the records' originals, and only what changed since stays pending.
    // Both raise DataError on a malformed log; the tree may then hold part of
    // it, so fetch it again.
    void restoreChanges(const QByteArray& delta);
    void acceptDelta(const QByteArray& delta);

    // ---- aggregates
    QVariant aggregateValue(const QString& name);
    bool aggregatesActive = true;

    // ---- policy hooks
    // One handler each, for the owner's own policy: the data module sets the
    // keys of new records, the calculated fields, the reconcile of refused
    // records and the send after a post or delete. Assigning one replaces the
    // previous handler, so nothing else assigns them: windows and views
    // connect to the signals below, where any number of listeners can be.
    //
    // Order inside the operations:
    // - insert/append: rowAboutToBeInserted, rowInserted, stateChanged,
    //   currentChanged, then onNewRecord and the calculated fields (if the
    //   hook throws, the row goes again: rowAboutToBeRemoved, rowRemoved...).
    // - post: the nested sets' open edits are posted first, then beforePost,
    //   the required-field check, stateChanged, rowChanged, posted, afterPost
    //   (the send: posted has been emitted even if the send then fails).
    // - remove: rowAboutToBeRemoved, rowRemoved, currentChanged, removed,
    //   afterDelete (the send), afterScroll.
    // - applyUpdates: the provider's answer, then onReconcileError once per
    //   refused record, then aboutToReset/reset over the whole tree.
    std::function<void(Dataset&)> onNewRecord;
    std::function<void(Dataset&)> beforePost;
    std::function<void(Dataset&)> afterPost;
    std::function<void(Dataset&)> afterDelete;
    std::function<void(Dataset&)> afterScroll;
    // While it runs, field() reads and writes the row being calculated.
    std::function<void(Dataset&)> onCalcFields;
    std::function<void(Dataset&, const ReconcileError&, UpdateStatus, ReconcileAction&)>
        onReconcileError;

  signals:
    // The "about to" signals come before the rows change, the others after.
    void aboutToReset();
    void reset();  // every row may differ: opened, closed, master moved
    void rowAboutToBeInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowChanged(int row);  // values (stored or calculated) of a row changed
    void currentChanged(int row);
    void stateChanged();
    void aggregatesChanged();
    void posted();  // a record was posted (before the afterPost hook runs)
    // post() refused because of this field of the current record (required
    // and empty, or holding text that did not read): its editors take the cursor.
    void fieldRequested(int field);
    void removed();  // a record was deleted (before the afterDelete hook runs)

  private:
    friend class Field;

  public:
    struct Pending;  // one record of a delta in flight
  private:
    Table* table() const;
    Row* currentRow() const;
    Row* rowAt(int row) const;
    void setState(State s);
    void attachDetail(Dataset* d) { details_.push_back(d); }
    void masterMoved();
    void followMaster();
    void setCurrent(int row, bool notify = true);
    void ensureCalc(Row* row);
    void recalc(Row* row, int rowIndex);
    void writeField(Row* row, int index, const QVariant& v);
    void beginInsert(int at);
    void putMasterInEdit();
    void postDetails();
    void cancelDetails();
    void invalidateAggregates();
    void adoptTable(std::unique_ptr<Table> table);
    void applyAnswer(const QByteArray& answer, const std::map<int, Pending>& pending, int* errors);
    void cancelOwnEdit();
    bool editChangedRow() const;  // the edited row's stored values differ from the backup
    QByteArray buildDelta(std::map<int, Pending>& pending, bool leaveWaiting = false,
                          int* changes = nullptr) const;
    bool isWaiting(const Layout& layout, const std::vector<QVariant>& values) const;
    void endWait(const Row* row);
    void dropHolds();
    Dataset* datasetFor(const Layout* layout);
    void notifyTree();
    void revertChange(const Pending& p);

    QString name_;
    std::shared_ptr<Layout> layout_;
    Dataset* master_ = nullptr;
    QString masterField_;
    std::vector<Dataset*> details_;
    Provider* provider_ = nullptr;
    Params params_;

    std::unique_ptr<Table> own_;    // the root's rows
    std::unique_ptr<Table> empty_;  // what a nested set shows without a master row
    State state_ = State::Inactive;
    int cur_ = -1;
    bool bof_ = true, eof_ = true;
    std::vector<QVariant> backup_;  // values of the edited row when the edit began
    int insertedFrom_ = -1;         // the current row before an insert, for cancel
    Row* calcRow_ = nullptr;
    struct Hold {
        const void* editor;
        int field;
        QString why;
    };
    std::vector<Hold> holds_;
    std::vector<std::pair<QString, QVariant>> waiting_;  // root: keyField, key

    struct Aggregate {
        QString name;
        std::shared_ptr<AggregateExpr> expr;
        QString expression;
        QVariant value;
        bool valid = false;
    };
    std::vector<Aggregate> aggregates_;
};

// Positions of fields named once, found by name again only when the set's
// layout changes: for code that reads the same fields of every row, such as a
// calculated-fields handler, where finding each by name cost more than the
// arithmetic. Keep one per record set, or share one among sets of one layout.
class FieldPositions {
  public:
    FieldPositions(std::initializer_list<QString> names) : names_(names) {}
    // The positions in d's layout, in the order named. Raises DataError, as
    // Dataset::field does, when the set lacks one.
    const std::vector<int>& in(const Dataset& d);

  private:
    std::vector<QString> names_;
    std::vector<int> positions_;
    quint64 stamp_ = 0;  // no layout's
};

}  // namespace ds
