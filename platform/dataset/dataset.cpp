#include "dataset.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>

#include "aggregate.h"
#include "dataerror.h"
#include "savefile.h"
#include "table.h"
#include "values.h"

namespace ds {

using json = nlohmann::json;

std::unique_ptr<Row> makeRow(const Layout& layout) {
    auto row = std::make_unique<Row>();
    row->values.resize(size_t(layout.fields.size()));
    row->children.reserve(layout.nestedFields.size());
    for (size_t i = 0; i < layout.nestedFields.size(); ++i)
        row->children.push_back(std::make_unique<Table>());
    return row;
}

// ------------------------------------------------------------------ Field

const FieldDef& Field::def() const {
    return ds_->layout_->fields[index_];
}

// Read in place rather than copied: calculated-field handlers read several
// fields of every row, and the copies were a good part of their cost.
const QVariant& Field::stored() const {
    static const QVariant none;
    if (!row_) return none;
    if (def().calculated) ds_->ensureCalc(row_);
    return row_->values[size_t(index_)];
}

QVariant Field::value() const {
    return stored();
}

bool Field::isNull() const {
    const QVariant& v = stored();
    return !v.isValid() || v.isNull();
}
double Field::asFloat() const {
    return toDouble(stored());
}
qint64 Field::asInteger() const {
    return toInteger(stored());
}
QString Field::asString() const {
    return toText(stored());
}
bool Field::asBoolean() const {
    return toBoolean(stored());
}
QDateTime Field::asDateTime() const {
    return toDateTime(stored());
}
QString Field::displayText() const {
    return ds::displayText(def(), stored());
}

void Field::setValue(const QVariant& v) {
    const FieldDef& d = def();
    if (ds_->calcRow_ && ds_->calcRow_ == row_) {
        if (!d.calculated)
            throw DataError(
                QStringLiteral("%1: Dataset not in edit or insert mode").arg(ds_->name_));
        row_->values[size_t(index_)] = coerce(d, v);
        return;
    }
    if (d.calculated || d.kind == FieldKind::Nested)
        throw DataError(QStringLiteral("Field '%1' cannot be modified").arg(d.name));
    if (!row_ || row_ != ds_->currentRow() ||
        (ds_->state_ != Dataset::State::Edit && ds_->state_ != Dataset::State::Insert))
        throw DataError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(ds_->name_));
    ds_->writeField(row_, index_, coerce(d, v));
}

void Field::setFloat(double v) {
    // Calculated-field handlers store a few doubles for every row a
    // consultation brings: into a double field of the row being calculated, a
    // finite double goes as it is, which is what setValue would make of it.
    const FieldDef& d = def();
    if (d.calculated && d.kind == FieldKind::Double && row_ && ds_->calcRow_ == row_ &&
        std::isfinite(v)) {
        row_->values[size_t(index_)] = QVariant(v);
        return;
    }
    setValue(v);
}

// ------------------------------------------------------------------ Dataset

Dataset::Dataset(const QString& name, QObject* parent)
    : QObject(parent),
      name_(name),
      layout_(std::make_shared<Layout>()),
      empty_(std::make_unique<Table>()) {
    setObjectName(name);
}

Dataset::~Dataset() {
    if (master_) {
        auto& d = master_->details_;
        d.erase(std::remove(d.begin(), d.end(), this), d.end());
    }
    for (Dataset* d : details_) d->master_ = nullptr;
}

void Dataset::addField(FieldDef def) {
    if (isActive())
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on an open dataset").arg(name_));
    layout_->add(std::move(def));
}

void Dataset::addAggregate(const QString& name, const QString& expression) {
    Aggregate a;
    a.name = name;
    a.expression = expression;
    a.expr = std::make_shared<AggregateExpr>(expression, *layout_);
    aggregates_.push_back(std::move(a));
}

int Dataset::requireField(const QString& name) const {
    const int i = layout_->indexOf(name);
    if (i < 0) throw DataError(QStringLiteral("%1: Field '%2' not found").arg(name_, name));
    return i;
}

void Dataset::setMaster(Dataset* master, const QString& nestedField) {
    const int idx = master->layout_->indexOf(nestedField);
    if (idx < 0 || master->layout_->fields[idx].kind != FieldKind::Nested)
        throw DataError(QStringLiteral("%1: Field '%2' not found").arg(master->name_, nestedField));
    if (layout_->fields.isEmpty())
        layout_ = master->layout_->fields[idx].nested;
    else
        master->layout_->fields[idx].nested = layout_;
    master_ = master;
    masterField_ = master->layout_->fields[idx].name;
    master->attachDetail(this);
}

Dataset* Dataset::root() {
    Dataset* d = this;
    while (d->master_) d = d->master_;
    return d;
}

void Dataset::setParam(const QString& name, const QVariant& value, Param::Kind kind) {
    for (Param& p : params_)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
            p.value = value;
            return;
        }
    params_.append(Param{name, kind, value});
}

QVariant Dataset::param(const QString& name) const {
    for (const Param& p : params_)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return p.value;
    return {};
}

// ---- storage access

Table* Dataset::table() const {
    if (!master_) return own_ ? own_.get() : empty_.get();
    Row* mr = master_->currentRow();
    if (!mr) return empty_.get();
    const int idx = master_->layout_->indexOf(masterField_);
    const int ord = master_->layout_->nestedOrdinal(idx);
    return mr->children[size_t(ord)].get();
}

Row* Dataset::rowAt(int row) const {
    Table* t = table();
    if (row < 0 || size_t(row) >= t->rows.size()) return nullptr;
    return t->rows[size_t(row)].get();
}

Row* Dataset::currentRow() const {
    return state_ == State::Inactive ? nullptr : rowAt(cur_);
}

int Dataset::recordCount() const {
    return state_ == State::Inactive ? 0 : int(table()->rows.size());
}

// ---- lifecycle

void Dataset::open() {
    if (master_) {
        if (!master_->isActive()) master_->open();
        return;
    }
    if (isActive()) return;
    if (!provider_)
        throw DataError(QStringLiteral("%1: Missing data provider or data packet").arg(name_));
    // A set without fields of its own takes the packet's: that changes its
    // layout, which only this thread may do.
    if (layout_->fields.isEmpty()) {
        openPacket(provider_->fetch(params_));
        return;
    }
    // Decoded where the packet arrives (a remote provider's worker), so a large
    // tree costs this thread only its adoption. The reader owns what it
    // touches: an abandoned fetch may still be running it.
    struct Lectura {
        std::unique_ptr<Table> table;
        std::exception_ptr error;
    };
    auto lectura = std::make_shared<Lectura>();
    provider_->fetchInto(params_, [lectura, layout = layout_, name = name_](const QByteArray& p) {
        try {
            lectura->table = readJsonPacket(p, *layout, name);
        } catch (...) {
            lectura->error = std::current_exception();
        }
    });
    if (lectura->error) std::rethrow_exception(lectura->error);
    if (!lectura->table) throw DataError(QStringLiteral("%1: no data packet").arg(name_));
    adoptTable(std::move(lectura->table));
}

void Dataset::openPacket(const QByteArray& jsonPacket) {
    if (master_)
        throw DataError(QStringLiteral("%1: a nested set opens with its master").arg(name_));
    adoptTable(readJsonPacket(jsonPacket, *layout_, name_));
}

void Dataset::createDataSet() {
    if (master_)
        throw DataError(QStringLiteral("%1: a nested set opens with its master").arg(name_));
    if (layout_->fields.isEmpty())
        throw DataError(QStringLiteral("%1: Field definitions missing").arg(name_));
    adoptTable(std::make_unique<Table>());
}

void Dataset::adoptTable(std::unique_ptr<Table> t) {
    emit aboutToReset();
    own_ = std::move(t);
    backup_.clear();
    state_ = State::Browse;
    cur_ = own_->rows.empty() ? -1 : 0;
    bof_ = true;
    eof_ = own_->rows.empty();
    invalidateAggregates();
    emit reset();
    emit stateChanged();
    for (Dataset* d : details_) d->followMaster();
    if (afterScroll) afterScroll(*this);
}

void Dataset::close() {
    if (master_ || !isActive()) return;
    emit aboutToReset();
    own_.reset();
    backup_.clear();
    holds_.clear();
    waiting_.clear();
    state_ = State::Inactive;
    cur_ = -1;
    bof_ = eof_ = true;
    invalidateAggregates();
    emit reset();
    emit stateChanged();
    for (Dataset* d : details_) d->followMaster();
}

void Dataset::followMaster() {
    const State before = state_;
    emit aboutToReset();
    backup_.clear();
    holds_.clear();
    state_ = master_ && master_->isActive() ? State::Browse : State::Inactive;
    const int n = recordCount();
    cur_ = n ? 0 : -1;
    bof_ = true;
    eof_ = n == 0;
    invalidateAggregates();
    emit reset();
    if (before != state_) emit stateChanged();
    for (Dataset* d : details_) d->followMaster();
    if (state_ != State::Inactive && afterScroll) afterScroll(*this);
}

void Dataset::masterMoved() {
    for (Dataset* d : details_) d->followMaster();
}

QByteArray Dataset::packet() const {
    return writeJsonPacket(*layout_, *table());
}

QByteArray Dataset::binaryPacket() const {
    return writeBinaryPacket(*layout_, *table());
}

void Dataset::openBinaryPacket(const QByteArray& data) {
    if (master_)
        throw DataError(QStringLiteral("%1: a nested set opens with its master").arg(name_));
    adoptTable(readBinaryPacket(data, *layout_, name_));
}

void Dataset::loadFromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, f.errorString()));
    if (f.size() > (256 << 20))
        throw DataError(QStringLiteral("Invalid data packet: the file is too large"));
    openBinaryPacket(f.readAll());
}

void Dataset::saveToFile(const QString& path) const {
    saveWholeFile(path, binaryPacket());
}

// ---- cursor

void Dataset::setCurrent(int row, bool notify) {
    if (row != cur_) holds_.clear();
    cur_ = row;
    if (Row* r = currentRow()) {
        r->calcValid = false;
        ensureCalc(r);
    }
    if (!notify) return;
    emit currentChanged(cur_);
    masterMoved();
    if (afterScroll) afterScroll(*this);
}

void Dataset::first() {
    checkBrowseMode();
    const int n = recordCount();
    if (n && cur_ != 0) setCurrent(0);
    bof_ = true;
    eof_ = n == 0;
}

void Dataset::last() {
    checkBrowseMode();
    const int n = recordCount();
    if (n && cur_ != n - 1) setCurrent(n - 1);
    eof_ = true;
    bof_ = n == 0;
}

void Dataset::next() {
    checkBrowseMode();
    if (cur_ + 1 < recordCount()) {
        setCurrent(cur_ + 1);
        bof_ = eof_ = false;
    } else {
        eof_ = true;
    }
}

void Dataset::prior() {
    checkBrowseMode();
    if (cur_ > 0) {
        setCurrent(cur_ - 1);
        bof_ = eof_ = false;
    } else {
        bof_ = true;
    }
}

void Dataset::moveTo(int row) {
    if (row < 0 || row >= recordCount() || row == cur_) return;
    checkBrowseMode();
    setCurrent(row);
    bof_ = eof_ = false;
}

bool Dataset::locate(const QString& fieldName, const QVariant& value) {
    const int idx = requireField(fieldName);
    checkBrowseMode();
    QVariant target;
    try {
        target = coerce(layout_->fields[idx], value);
    } catch (const DataError&) {
        return false;
    }
    const Table* t = table();
    for (size_t i = 0; i < t->rows.size(); ++i) {
        Row* r = t->rows[i].get();
        if (layout_->fields[idx].calculated) ensureCalc(r);
        const QVariant& v = r->values[size_t(idx)];
        const bool match = target.isValid() ? (v.isValid() && v == target) : !v.isValid();
        if (match) {
            if (int(i) != cur_) setCurrent(int(i));
            bof_ = eof_ = false;
            return true;
        }
    }
    return false;
}

// ---- fields

Field Dataset::field(const QString& name) {
    return field(requireField(name));
}

Field Dataset::field(int index) {
    if (index < 0 || index >= fieldCount())
        throw DataError(QStringLiteral("%1: Field index out of range").arg(name_));
    return Field(this, calcRow_ ? calcRow_ : currentRow(), index);
}

const std::vector<int>& FieldPositions::in(const Dataset& d) {
    const Layout& layout = d.layout();
    if (layout.stamp != stamp_) {
        std::vector<int> found;
        found.reserve(names_.size());
        for (const QString& name : names_) found.push_back(d.requireField(name));
        positions_ = std::move(found);
        stamp_ = layout.stamp;
    }
    return positions_;
}

UpdateStatus Dataset::updateStatus() const {
    Row* r = currentRow();
    return r ? r->status : UpdateStatus::Unmodified;
}

QVariant Dataset::valueAt(int row, int f) {
    Row* r = rowAt(row);
    if (!r || f < 0 || f >= fieldCount()) return {};
    if (layout_->fields[f].calculated) ensureCalc(r);
    return r->values[size_t(f)];
}

UpdateStatus Dataset::updateStatusAt(int row) const {
    Row* r = rowAt(row);
    return r ? r->status : UpdateStatus::Unmodified;
}

void Dataset::ensureCalc(Row* row) {
    if (row->calcValid) return;
    row->calcValid = true;
    const std::vector<int>& calculated = layout_->calculatedFields;
    if (calculated.empty()) return;
    for (int i : calculated) row->values[size_t(i)] = QVariant();
    if (!onCalcFields) return;
    Row* saved = calcRow_;
    calcRow_ = row;
    try {
        onCalcFields(*this);
    } catch (...) {
        calcRow_ = saved;
        throw;
    }
    calcRow_ = saved;
}

void Dataset::recalc(Row* row, int rowIndex) {
    row->calcValid = false;
    ensureCalc(row);
    emit rowChanged(rowIndex);
}

void Dataset::writeField(Row* row, int index, const QVariant& v) {
    row->values[size_t(index)] = v;
    recalc(row, cur_);
}

// ---- editing

void Dataset::setState(State s) {
    if (state_ == s) return;
    state_ = s;
    emit stateChanged();
}

void Dataset::putMasterInEdit() {
    if (master_ && master_->state_ == State::Browse) master_->edit();
    if (master_ && !master_->currentRow())
        throw DataError(QStringLiteral("%1: Cannot perform this operation on an empty dataset")
                            .arg(master_->name_));
}

void Dataset::edit() {
    if (isEditing()) return;
    if (state_ == State::Inactive)
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
    if (recordCount() == 0) {
        insert();
        return;
    }
    putMasterInEdit();
    Row* r = currentRow();
    backup_ = r->values;
    setState(State::Edit);
}

void Dataset::insert() {
    checkBrowseMode();
    beginInsert(cur_ < 0 ? 0 : cur_);
}

void Dataset::append() {
    checkBrowseMode();
    beginInsert(recordCount());
}

void Dataset::beginInsert(int at) {
    if (state_ == State::Inactive)
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
    // Remember which masters this insert puts into editing, to undo them if it fails.
    std::vector<Dataset*> editedMasters;
    for (Dataset* m = master_; m && m->state_ == State::Browse; m = m->master_)
        editedMasters.push_back(m);
    putMasterInEdit();

    Table* t = table();
    const int previous = cur_;
    emit rowAboutToBeInserted(at);
    t->rows.insert(t->rows.begin() + at, makeRow(*layout_));
    Row* r = t->rows[size_t(at)].get();
    r->status = UpdateStatus::Inserted;
    cur_ = at;
    backup_.clear();
    insertedFrom_ = previous >= at ? previous + 1 : previous;
    state_ = State::Insert;
    emit rowInserted(at);
    emit stateChanged();
    emit currentChanged(cur_);
    masterMoved();
    try {
        if (onNewRecord) onNewRecord(*this);
        recalc(r, cur_);
    } catch (...) {
        emit rowAboutToBeRemoved(at);
        t->rows.erase(t->rows.begin() + at);
        cur_ = previous < 0 ? (t->rows.empty() ? -1 : 0) : previous;
        state_ = State::Browse;
        emit rowRemoved(at);
        emit stateChanged();
        emit currentChanged(cur_);
        masterMoved();
        for (auto it = editedMasters.begin(); it != editedMasters.end(); ++it)
            if ((*it)->state_ == State::Edit) (*it)->cancelOwnEdit();
        throw;
    }
}

void Dataset::postDetails() {
    for (Dataset* d : details_) {
        if (d->isEditing())
            d->post();
        else
            d->postDetails();
    }
}

void Dataset::cancelDetails() {
    for (Dataset* d : details_) {
        if (d->isEditing())
            d->cancel();
        else
            d->cancelDetails();
    }
}

void Dataset::checkBrowseMode() {
    if (isEditing()) post();
}

void Dataset::post() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    postDetails();
    if (beforePost) beforePost(*this);
    // What is on screen is what would be stored: a text that did not read
    // must be corrected or undone first.
    if (!holds_.empty()) {
        const Hold h = holds_.front();
        emit fieldRequested(h.field);
        throw DataError(QStringLiteral("%1: %2. Corríjalo o bórrelo; mientras tanto el registro "
                                       "no se guarda ni se envía.")
                            .arg(layout_->fields[h.field].displayLabel(), h.why));
    }
    Row* r = currentRow();
    for (int i = 0; i < layout_->fields.size(); ++i) {
        const FieldDef& f = layout_->fields[i];
        if (f.required && !f.calculated && f.kind != FieldKind::Nested &&
            !r->values[size_t(i)].isValid()) {
            emit fieldRequested(i);
            throw DataError(
                QStringLiteral("El campo '%1' debe tener un valor").arg(f.displayLabel()));
        }
    }
    if (state_ == State::Edit && r->status == UpdateStatus::Unmodified) {
        if (editChangedRow()) {
            r->status = UpdateStatus::Modified;
            r->original = std::make_unique<std::vector<QVariant>>(std::move(backup_));
        }
    }
    backup_.clear();
    endWait(r);
    setState(State::Browse);
    invalidateAggregates();
    emit rowChanged(cur_);
    emit posted();
    if (afterPost) afterPost(*this);
}

void Dataset::cancelOwnEdit() {
    dropHolds();
    Row* r = currentRow();
    if (r && !backup_.empty()) {
        r->values = std::move(backup_);
        backup_.clear();
        setState(State::Browse);
        recalc(r, cur_);
    } else {
        setState(State::Browse);
    }
}

bool Dataset::editChangedRow() const {
    const Row* r = currentRow();
    if (state_ != State::Edit || !r || backup_.empty()) return false;
    for (int i = 0; i < layout_->fields.size(); ++i)
        if (layout_->fields[i].isStored() && r->values[size_t(i)] != backup_[size_t(i)])
            return true;
    return false;
}

bool Dataset::editModified() const {
    if (state_ == State::Insert || editChangedRow() || !holds_.empty()) return true;
    for (const Dataset* d : details_)
        if (d->editModified()) return true;
    return false;
}

void Dataset::cancel() {
    if (state_ == State::Insert) {
        cancelDetails();
        dropHolds();
        Table* t = table();
        const int at = cur_;
        emit rowAboutToBeRemoved(at);
        t->rows.erase(t->rows.begin() + at);
        const int n = int(t->rows.size());
        cur_ = n == 0
                   ? -1
                   : std::clamp(insertedFrom_ > at ? insertedFrom_ - 1 : insertedFrom_, 0, n - 1);
        state_ = State::Browse;
        emit rowRemoved(at);
        emit stateChanged();
        setCurrent(cur_);
    } else if (state_ == State::Edit) {
        cancelDetails();
        cancelOwnEdit();
    }
}

void Dataset::holdInput(const void* editor, int field, const QString& why) {
    for (Hold& h : holds_)
        if (h.editor == editor) {
            h.field = field;
            h.why = why;
            return;
        }
    holds_.push_back({editor, field, why});
}

void Dataset::releaseInput(const void* editor) {
    std::erase_if(holds_, [editor](const Hold& h) { return h.editor == editor; });
}

bool Dataset::holdsInput(const void* editor) const {
    return std::any_of(holds_.begin(), holds_.end(),
                       [editor](const Hold& h) { return h.editor == editor; });
}

void Dataset::dropHolds() {
    holds_.clear();
}

void Dataset::remove() {
    if (state_ == State::Inactive)
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0)
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(name_));
    if (state_ == State::Edit) {
        cancelDetails();
        cancelOwnEdit();
    }
    postDetails();
    Table* t = table();
    const int at = cur_;
    endWait(currentRow());
    emit rowAboutToBeRemoved(at);
    std::unique_ptr<Row> gone = std::move(t->rows[size_t(at)]);
    t->rows.erase(t->rows.begin() + at);
    if (gone->status != UpdateStatus::Inserted) {
        if (gone->original) gone->values = std::move(*gone->original);
        gone->original.reset();
        // Nested rows stay with it, unsent: the server deletes them with their master.
        gone->status = UpdateStatus::Deleted;
        t->deleted.push_back(std::move(gone));
    }
    const int n = int(t->rows.size());
    cur_ = n == 0 ? -1 : std::min(at, n - 1);
    emit rowRemoved(at);
    invalidateAggregates();
    setCurrent(cur_, false);
    emit currentChanged(cur_);
    masterMoved();
    emit removed();
    if (afterDelete) afterDelete(*this);
    if (afterScroll) afterScroll(*this);
}

// ---- aggregates

void Dataset::invalidateAggregates() {
    if (aggregates_.empty()) return;
    for (Aggregate& a : aggregates_) a.valid = false;
    emit aggregatesChanged();
}

QVariant Dataset::aggregateValue(const QString& name) {
    for (Aggregate& a : aggregates_) {
        if (a.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (!aggregatesActive || !isActive()) return {};
        if (!a.valid) {
            const Table* t = table();
            Row* editing = isEditing() ? currentRow() : nullptr;
            // Aggregates follow posts and deletes: an open edit counts as it was before it.
            a.value = a.expr->evaluate([&](const AggregateExpr::RowVisitor& visit) {
                for (const auto& r : t->rows) {
                    if (r.get() == editing && state_ == State::Insert) continue;
                    ensureCalc(r.get());  // an expression may read calculated fields
                    const std::vector<QVariant>& vals =
                        (r.get() == editing && !backup_.empty()) ? backup_ : r->values;
                    visit([&](int f) { return vals[size_t(f)]; });
                }
            });
            a.valid = true;
        }
        return a.value;
    }
    throw DataError(QStringLiteral("%1: Field '%2' not found").arg(name_, name));
}

// ---- change log

namespace {

int countChanges(const Table& t) {
    int n = int(t.deleted.size());
    for (const auto& r : t.rows) {
        if (r->status != UpdateStatus::Unmodified) ++n;
        for (const auto& c : r->children) n += countChanges(*c);
    }
    return n;
}

}  // namespace

int Dataset::changeCount() const {
    if (!isActive()) return 0;
    return countChanges(*table());
}

struct Dataset::Pending {
    Row* row = nullptr;
    Table* table = nullptr;
    const Layout* layout = nullptr;
    UpdateStatus kind = UpdateStatus::Unmodified;
};

namespace {

json valueToJson(const FieldDef& f, const QVariant& v) {
    if (!v.isValid() || v.isNull()) return nullptr;
    switch (f.kind) {
        case FieldKind::Int16:
        case FieldKind::Int32:
            return v.toLongLong();
        case FieldKind::Double:
            return v.toDouble();
        case FieldKind::Boolean:
            return v.toBool();
        case FieldKind::Timestamp:
        case FieldKind::DateTime:
            return wallClockText(v.toDateTime()).toStdString();
        default:
            return v.toString().toStdString();
    }
}

json storedValues(const Layout& layout, const std::vector<QVariant>& values, bool skipNull) {
    json o = json::object();
    for (int i = 0; i < layout.fields.size(); ++i) {
        const FieldDef& f = layout.fields[i];
        if (f.calculated || f.kind == FieldKind::Nested) continue;
        if (skipNull && !values[size_t(i)].isValid()) continue;
        o[f.name.toStdString()] = valueToJson(f, values[size_t(i)]);
    }
    return o;
}

}  // namespace

void Dataset::setWaiting(const QString& keyField, const QVariant& key) {
    if (master_) return root()->setWaiting(keyField, key);
    for (const auto& [k, v] : waiting_)
        if (k.compare(keyField, Qt::CaseInsensitive) == 0 && v == key) return;
    waiting_.emplace_back(keyField, key);
}

bool Dataset::isWaiting(const Layout& layout, const std::vector<QVariant>& values) const {
    const Dataset* r = master_ ? const_cast<Dataset*>(this)->root() : this;
    for (const auto& [k, v] : r->waiting_) {
        const int i = layout.indexOf(k);
        if (i >= 0 && size_t(i) < values.size() && values[size_t(i)] == v) return true;
    }
    return false;
}

void Dataset::endWait(const Row* row) {
    Dataset* r = root();
    if (!row || r->waiting_.empty()) return;
    std::erase_if(r->waiting_, [&](const std::pair<QString, QVariant>& w) {
        const int i = layout_->indexOf(w.first);
        return i >= 0 && size_t(i) < row->values.size() && row->values[size_t(i)] == w.second;
    });
}

int Dataset::sendableCount() const {
    if (master_) return const_cast<Dataset*>(this)->root()->sendableCount();
    if (!isActive()) return 0;
    std::map<int, Pending> pending;
    int n = 0;
    (void)buildDelta(pending, true, &n);
    return n;
}

QByteArray Dataset::delta() const {
    if (master_) return const_cast<Dataset*>(this)->root()->delta();
    std::map<int, Pending> pending;
    return buildDelta(pending);
}

QByteArray Dataset::buildDelta(std::map<int, Pending>& pending, bool leaveWaiting,
                               int* changes) const {
    int nextId = 1;
    int real = 0;
    std::function<bool(const Layout&, Table&, json&)> walk = [&](const Layout& layout, Table& t,
                                                                 json& out) {
        bool any = false;
        for (auto& rp : t.rows) {
            Row* r = rp.get();
            // A record left waiting goes as if unchanged; a new one cannot
            // carry its children to a server that does not have it.
            const bool waits = leaveWaiting && r->status != UpdateStatus::Unmodified &&
                               isWaiting(layout, r->values);
            if (waits && r->status == UpdateStatus::Inserted) continue;
            const UpdateStatus status = waits ? UpdateStatus::Unmodified : r->status;
            json nested = json::object();
            for (size_t k = 0; k < layout.nestedFields.size(); ++k) {
                const FieldDef& nf = layout.fields[layout.nestedFields[k]];
                json arr = json::array();
                if (walk(*nf.nested, *r->children[k], arr))
                    nested[nf.name.toStdString()] = std::move(arr);
            }
            if (status == UpdateStatus::Unmodified && nested.empty()) continue;
            json rec;
            const int id = nextId++;
            rec["id"] = id;
            if (status != UpdateStatus::Unmodified) ++real;
            switch (status) {
                case UpdateStatus::Inserted:
                    rec["op"] = "insert";
                    rec["values"] = storedValues(layout, r->values, true);
                    break;
                case UpdateStatus::Modified: {
                    rec["op"] = "update";
                    rec["original"] = storedValues(layout, *r->original, false);
                    json changed = json::object();
                    for (int i = 0; i < layout.fields.size(); ++i) {
                        const FieldDef& f = layout.fields[i];
                        if (f.calculated || f.kind == FieldKind::Nested) continue;
                        if (r->values[size_t(i)] != (*r->original)[size_t(i)])
                            changed[f.name.toStdString()] = valueToJson(f, r->values[size_t(i)]);
                    }
                    rec["values"] = std::move(changed);
                    break;
                }
                default:
                    rec["op"] = "none";
                    rec["original"] =
                        storedValues(layout, r->original ? *r->original : r->values, false);
                    break;
            }
            if (!nested.empty()) rec["nested"] = std::move(nested);
            pending[id] = Pending{r, &t, &layout, status};
            out.push_back(std::move(rec));
            any = true;
        }
        for (auto& dp : t.deleted) {
            if (leaveWaiting && isWaiting(layout, dp->values)) continue;
            ++real;
            json rec;
            const int id = nextId++;
            rec["id"] = id;
            rec["op"] = "delete";
            rec["original"] = storedValues(layout, dp->values, false);
            pending[id] = Pending{dp.get(), &t, &layout, UpdateStatus::Deleted};
            out.push_back(std::move(rec));
            any = true;
        }
        return any;
    };
    json rows = json::array();
    if (own_) walk(*layout_, *own_, rows);
    if (changes) *changes = real;
    json d;
    d["rows"] = std::move(rows);
    return QByteArray::fromStdString(d.dump());
}

int Dataset::applyUpdates(int maxErrors) {
    if (master_) return root()->applyUpdates(maxErrors);
    if (!isActive())
        throw DataError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name_));
    checkBrowseMode();
    if (!provider_)
        throw DataError(QStringLiteral("%1: Missing data provider or data packet").arg(name_));
    if (changeCount() == 0) return 0;
    std::map<int, Pending> pending;
    int changes = 0;
    const QByteArray d = buildDelta(pending, true, &changes);
    if (changes == 0) return 0;  // only records left waiting
    const QByteArray answer = provider_->apply(d, maxErrors);
    int errors = 0;
    applyAnswer(answer, pending, &errors);
    return errors;
}

Dataset* Dataset::datasetFor(const Layout* layout) {
    if (layout_.get() == layout) return this;
    for (Dataset* d : details_)
        if (Dataset* found = d->datasetFor(layout)) return found;
    return nullptr;
}

void Dataset::notifyTree() {
    emit aboutToReset();
    if (isActive()) {
        const int n = recordCount();
        if (cur_ >= n) cur_ = n - 1;
        if (cur_ < 0 && n) cur_ = 0;
    }
    invalidateAggregates();
    emit reset();
    for (Dataset* d : details_) d->notifyTree();
}

void Dataset::applyAnswer(const QByteArray& answer, const std::map<int, Pending>& pending,
                          int* errors) {
    struct Refusal {
        int id;
        QString message;
        bool skip;
    };
    bool committed = false;
    std::vector<Refusal> refused;
    try {
        const json a = json::parse(answer.constData(), answer.constData() + answer.size());
        committed = a.at("committed").get<bool>();
        if (a.contains("errors"))
            for (const json& e : a.at("errors")) {
                Refusal r{e.at("id").get<int>(),
                          QString::fromStdString(e.value("message", std::string())),
                          e.value("action", std::string("abort")) == "skip"};
                if (pending.count(r.id)) refused.push_back(std::move(r));
            }
    } catch (const json::exception& e) {
        throw DataError(QStringLiteral("%1: invalid answer from the server: %2")
                            .arg(name_, QString::fromUtf8(e.what())));
    }
    std::set<int> failed;
    for (const Refusal& r : refused) failed.insert(r.id);

    if (committed) {
        for (const auto& [id, p] : pending) {
            if (failed.count(id)) continue;
            if (p.kind == UpdateStatus::Deleted) {
                auto& del = p.table->deleted;
                for (auto it = del.begin(); it != del.end(); ++it)
                    if (it->get() == p.row) {
                        del.erase(it);
                        break;
                    }
            } else if (p.kind != UpdateStatus::Unmodified) {
                p.row->status = UpdateStatus::Unmodified;
                p.row->original.reset();
            }
        }
    }
    *errors = int(refused.size());

    bool aborted = false;
    for (const Refusal& r : refused) {
        if (aborted) break;
        const Pending& p = pending.at(r.id);
        Dataset* target = datasetFor(p.layout);
        if (!target || !target->onReconcileError) target = this;
        ReconcileAction action = r.skip ? ReconcileAction::Skip : ReconcileAction::Abort;
        if (target->onReconcileError)
            target->onReconcileError(*target, ReconcileError{r.message, r.id, p.row->values},
                                     p.kind, action);
        if (action == ReconcileAction::Abort) aborted = true;
        if (action == ReconcileAction::Cancel) revertChange(p);
    }
    notifyTree();
}

void Dataset::revertChange(const Pending& p) {
    auto& rows = p.table->rows;
    switch (p.kind) {
        case UpdateStatus::Modified:
            p.row->values = std::move(*p.row->original);
            p.row->original.reset();
            p.row->status = UpdateStatus::Unmodified;
            p.row->calcValid = false;
            break;
        case UpdateStatus::Inserted:
            for (auto it = rows.begin(); it != rows.end(); ++it)
                if (it->get() == p.row) {
                    rows.erase(it);
                    break;
                }
            break;
        case UpdateStatus::Deleted: {
            auto& del = p.table->deleted;
            for (auto it = del.begin(); it != del.end(); ++it)
                if (it->get() == p.row) {
                    (*it)->status = UpdateStatus::Unmodified;
                    rows.push_back(std::move(*it));
                    del.erase(it);
                    break;
                }
            break;
        }
        default:
            break;
    }
}

void Dataset::cancelUpdates() {
    if (master_) {
        root()->cancelUpdates();
        return;
    }
    if (!isActive()) return;
    if (isEditing()) cancel();
    waiting_.clear();
    std::function<void(const Layout&, Table&)> walk = [&](const Layout& layout, Table& t) {
        for (auto& r : t.deleted) {
            r->status = UpdateStatus::Unmodified;
            t.rows.push_back(std::move(r));
        }
        t.deleted.clear();
        std::vector<std::unique_ptr<Row>> kept;
        for (auto& r : t.rows) {
            if (r->status == UpdateStatus::Inserted) continue;
            if (r->status == UpdateStatus::Modified) {
                r->values = std::move(*r->original);
                r->original.reset();
                r->status = UpdateStatus::Unmodified;
                r->calcValid = false;
            }
            for (size_t k = 0; k < layout.nestedFields.size(); ++k)
                walk(*layout.fields[layout.nestedFields[k]].nested, *r->children[k]);
            kept.push_back(std::move(r));
        }
        t.rows = std::move(kept);
    };
    walk(*layout_, *own_);
    notifyTree();
    for (Dataset* d : details_) d->followMaster();
}

namespace {

struct Found {
    Table* table = nullptr;
    Row* row = nullptr;
    const Layout* layout = nullptr;
    bool deleted = false;
};

bool sameKeyValue(const QVariant& a, const QVariant& b) {
    return a.isValid() && b.isValid() && a.toString().trimmed() == b.toString().trimmed();
}

// The record with that key in a tree, among live and deleted rows alike.
Found findRecord(const Layout& layout, Table& t, const QString& keyField, const QVariant& key) {
    const int k = layout.indexOf(keyField);
    for (auto& r : t.rows) {
        if (k >= 0 && sameKeyValue(r->values[size_t(k)], key)) return {&t, r.get(), &layout, false};
        for (size_t n = 0; n < layout.nestedFields.size(); ++n) {
            const Found f = findRecord(*layout.fields[layout.nestedFields[n]].nested,
                                       *r->children[n], keyField, key);
            if (f.row) return f;
        }
    }
    if (k >= 0)
        for (auto& r : t.deleted)
            if (sameKeyValue(r->values[size_t(k)], key)) return {&t, r.get(), &layout, true};
    return {};
}

// The stored values of a server row over a local one; nested slots stay the local row's.
void copyStored(const Layout& layout, const Row& from, Row& to) {
    for (int i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].isStored()) to.values[size_t(i)] = from.values[size_t(i)];
    to.calcValid = false;
}

std::vector<QVariant> storedOf(const Layout& layout, const Row& from, const Row& shape) {
    std::vector<QVariant> v = shape.values;
    for (int i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].isStored()) v[size_t(i)] = from.values[size_t(i)];
    return v;
}

void eraseRow(std::vector<std::unique_ptr<Row>>& rows, Row* row) {
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->get() == row) {
            rows.erase(it);
            return;
        }
}

}  // namespace

std::vector<Dataset::Difference> Dataset::differences(const QByteArray& serverPacket,
                                                      const QString& keyField, const QVariant& key,
                                                      bool* found) {
    if (master_) return root()->differences(serverPacket, keyField, key, found);
    std::vector<Difference> out;
    if (found) *found = false;
    if (!own_) return out;
    const Found mine = findRecord(*layout_, *own_, keyField, key);
    if (!mine.row) return out;
    Layout serverLayout = *layout_;
    std::unique_ptr<Table> server = readJsonPacket(serverPacket, serverLayout, name_);
    const Found theirs = findRecord(serverLayout, *server, keyField, key);
    if (!theirs.row) return out;
    if (found) *found = true;
    const Layout& layout = *mine.layout;
    const Row& row = *mine.row;
    for (int i = 0; i < layout.fields.size(); ++i) {
        const FieldDef& f = layout.fields[i];
        if (!f.isStored()) continue;
        const QVariant& a = row.values[size_t(i)];
        const QVariant& b = theirs.row->values[size_t(i)];
        // A parent link is empty here until the next fetch: no disagreement.
        if (!a.isValid() && !row.original && mine.row->status == UpdateStatus::Inserted) continue;
        const bool changedHere = row.original ? a != (*row.original)[size_t(i)] : a.isValid();
        const bool changedThere = row.original && b != (*row.original)[size_t(i)];
        if ((changedHere || changedThere) && a != b)
            out.push_back({f.displayLabel(), displayText(f, a), displayText(f, b)});
    }
    return out;
}

bool Dataset::resolve(const QByteArray& serverPacket, const QString& keyField, const QVariant& key,
                      Resolution how) {
    if (master_) return root()->resolve(serverPacket, keyField, key, how);
    if (!own_) return false;
    const Found mine = findRecord(*layout_, *own_, keyField, key);
    if (!mine.row || mine.row->status == UpdateStatus::Unmodified) return false;
    Layout serverLayout = *layout_;
    std::unique_ptr<Table> server = readJsonPacket(serverPacket, serverLayout, name_);
    const Found theirs = findRecord(serverLayout, *server, keyField, key);
    const Layout& layout = *mine.layout;
    Row* row = mine.row;
    const bool take = how == Resolution::TakeServer;

    if (mine.deleted) {
        if (theirs.row && take) {
            // Back among the live rows, as the server holds it.
            copyStored(layout, *theirs.row, *row);
            revertChange(Pending{row, mine.table, &layout, UpdateStatus::Deleted});
        } else if (theirs.row) {
            copyStored(layout, *theirs.row, *row);  // the delete's originals are the server's
        } else {
            eraseRow(mine.table->deleted, row);  // already gone on the server
        }
    } else if (take) {
        if (theirs.row) {
            copyStored(layout, *theirs.row, *row);
            row->original.reset();
            row->status = UpdateStatus::Unmodified;
        } else {
            eraseRow(mine.table->rows, row);  // the server has none: neither do we
        }
    } else if (theirs.row) {
        // Mine wins only on the fields I changed; the rest is the server's now
        // (a record created here, for one, has no parent link until fetched).
        std::vector<QVariant> base = storedOf(layout, *theirs.row, *row);
        std::vector<QVariant> merged = base;
        for (int i = 0; i < layout.fields.size(); ++i) {
            if (!layout.fields[i].isStored()) continue;
            const QVariant& v = row->values[size_t(i)];
            const bool changed = row->original ? v != (*row->original)[size_t(i)] : v.isValid();
            if (changed) merged[size_t(i)] = v;
        }
        row->original = std::make_unique<std::vector<QVariant>>(std::move(base));
        row->values = std::move(merged);
        row->calcValid = false;
        row->status = UpdateStatus::Modified;
    } else {
        // Deleted on the server meanwhile, with everything under it: create
        // again the record and what it shows here.
        std::function<void(const Layout&, Row&)> recreate = [&](const Layout& l, Row& r) {
            r.original.reset();
            r.status = UpdateStatus::Inserted;
            for (size_t n = 0; n < l.nestedFields.size(); ++n) {
                r.children[n]->deleted.clear();
                for (auto& c : r.children[n]->rows)
                    recreate(*l.fields[l.nestedFields[n]].nested, *c);
            }
        };
        recreate(layout, *row);
    }
    notifyTree();
    for (Dataset* d : details_) d->followMaster();
    return true;
}

}  // namespace ds
