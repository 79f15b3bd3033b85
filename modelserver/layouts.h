// The tables behind the providers. The contract gives each packet's fields;
// this adds where they are read from, so one description serves three jobs:
// the packet's field list, the SELECT that feeds it, and the checks of a delta
// applied to the user tree.
#pragma once

#include "protocol/contract.h"

#include <span>
#include <string>
#include <vector>

namespace zs {

// The engine's field kinds, so a packet's "kind" names mean the same at both ends.
using Kind = ds::FieldKind;

struct Table;

struct Field {
    std::string name;
    Kind kind = Kind::Text;
    int size = 0;           // text(n)
    bool required = false;  // no delta may leave it empty (apply.cpp)
    bool key = false;
    const Table* nested = nullptr;  // for Kind::Nested
    std::string select;             // SQL expression when not the column itself ("NULL")
};

struct Table {
    std::string sqlTable;
    std::vector<Field> fields;  // packet order, nested tables in their place
    std::string keyField;
    // Column holding the parent's key; for nested tables only. It may be a column
    // the layout does not deliver (tipo.ID_CULTIVO).
    std::string parentColumn;
    // FROM/WHERE of the fetch; "t" is this table. A "?" takes the provider's
    // scope value (the user key for the user tree).
    std::string from;
    std::string orderBy;
    // For a nested table, the order of its rows across the whole tree: its
    // ancestors' orders first (their tables joined in `from`), then its own,
    // so the rows come in the order the packet nests them and are written as
    // they are read (fetch.cpp). `from` joins every ancestor, so no row can
    // lack a parent.
    std::string treeOrder;

    const Field* field(const std::string& name) const;
    bool stored(const Field& f) const { return f.kind != Kind::Nested && f.select.empty(); }
};

struct ProviderDef {
    std::string name;
    std::span<const protocol::Param> params;
    const Table* root = nullptr;
    bool catalogue = false;   // readable by anyone, never written by clients
    bool userScoped = false;  // takes ID_USUARIO, only the session user's own
    bool writable = false;    // takes deltas
};

const ProviderDef* findProvider(const std::string& name);
const std::vector<ProviderDef>& providers();

// A method's result layout: the contract's fields, read from no table.
const Table& resultLayout(const protocol::Method& method);

}  // namespace zs
