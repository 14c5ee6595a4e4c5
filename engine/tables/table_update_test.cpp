#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/table.h"

#include "tests/support/version_fixture.h"

// What an update through a view that shows some of a table's fields does to
// the others: the new version keeps them as the version it replaces holds
// them, null or not, in every index, after commit and in the table file.
// An insert through such a view leaves them null.

namespace kor {
namespace {

using test::GetInt;
using test::GetText;

// Declared record: ID INTEGER 4 (unique), NAME STRING 12 (unique),
// PRICE INTEGER 8, NOTE STRING 12, STOCK INTEGER 4.
constexpr int32_t kId = 1;
constexpr int32_t kName = 2;
constexpr int32_t kPrice = 3;
constexpr int32_t kNote = 4;
constexpr int32_t kStock = 5;

// One product as a view of all fields shows it; nullopt is null.
struct TProduct {
  int64_t Id = 0;
  std::optional<std::string> Name;
  std::optional<int64_t> Price;
  std::optional<std::string> Note;
  std::optional<int64_t> Stock;
  bool operator==(const TProduct&) const = default;
};

template <typename T>
void PrintOptional(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << *value;
  } else {
    out << "null";
  }
}

void PrintTo(const TProduct& p, std::ostream* out) {
  *out << "{" << p.Id << ", ";
  PrintOptional(*out, p.Name);
  *out << ", ";
  PrintOptional(*out, p.Price);
  *out << ", ";
  PrintOptional(*out, p.Note);
  *out << ", ";
  PrintOptional(*out, p.Stock);
  *out << "}";
}

// Bread has no note, milk no stock count.
const std::vector<TProduct> kProducts = {
    {1, "bread", 450, std::nullopt, 20},
    {2, "milk", 320, "two percent", std::nullopt},
    {3, "cheese", 1990, "gouda", 5},
};

class TableUpdateTest : public test::TLeakCheckedTest {
 protected:
  void SetUp() override {
    TLeakCheckedTest::SetUp();
    Storage.emplace(10);
    Storage->Open();
    Declared = test::MakeRecordType({{"ID", 'I', 4},
                                     {"NAME", 'S', 12},
                                     {"PRICE", 'I', 8},
                                     {"NOTE", 'S', 12},
                                     {"STOCK", 'I', 4}});
    IntOrder = MakeRef<TIntegerCompFunc>(kIntegerCompFuncClass);
    TextOrder = MakeRef<TStringCompFunc>(kStringCompFuncClass, "abcdefghijklmnopqrstuvwxyz");
    ById = test::MakeOrder(*Declared, {kId}, *IntOrder);
    ByName = test::MakeOrder(*Declared, {kName}, *TextOrder);
    OpenTable();
  }
  void TearDown() override {
    Raw.Reset();
    Storage.reset();
    ById.Reset();
    ByName.Reset();
    Declared.Reset();
    IntOrder.Reset();
    TextOrder.Reset();
    ExpectNoLeak();
  }

  void OpenTable() {
    Raw = MakeRef<TRawTable>(Storage->File("PRODUCTS.DAT"), Storage->MgrRef(), Declared);
    Raw->AddUniqueIndex(*ById);
    Raw->AddUniqueIndex(*ByName);
  }
  // Closes the table file and the storage and opens them again: what stays
  // is what the files hold.
  void Reopen() {
    Raw.ReleaseLast();
    Storage->Restart();
    OpenTable();
  }

  // A view of ID and PRICE only, by ID.
  Ref<TTable> Narrow(TTransaction& t) {
    return MakeRef<TTable>(Raw, std::vector<int32_t>{kId, kPrice}, Ref<TTransaction>::Share(t),
                           *ById);
  }
  Ref<TTable> Full(TTransaction& t, const TRecordCompFunc& order) {
    return MakeRef<TTable>(Raw, std::vector<int32_t>{kId, kName, kPrice, kNote, kStock},
                           Ref<TTransaction>::Share(t), order);
  }

  static void Write(TTable& full, const TProduct& p) {
    const TRecordType& type = full.ViewRecordType();
    unsigned char* record = full.ViewBuffer();
    test::SetInt(type, record, kId, p.Id);
    auto setText = [&](int32_t field, const std::optional<std::string>& value) {
      if (value) {
        test::SetText(type, record, field, *value);
      } else {
        type.SetNull(record, field);
      }
    };
    auto setInt = [&](int32_t field, const std::optional<int64_t>& value) {
      if (value) {
        test::SetInt(type, record, field, *value);
      } else {
        type.SetNull(record, field);
      }
    };
    setText(kName, p.Name);
    setInt(kPrice, p.Price);
    setText(kNote, p.Note);
    setInt(kStock, p.Stock);
  }
  static TProduct Read(const TTable& full) {
    const TRecordType& type = full.ViewRecordType();
    const unsigned char* record = full.ViewBuffer();
    return {*GetInt(type, record, kId), GetText(type, record, kName), GetInt(type, record, kPrice),
            GetText(type, record, kNote), GetInt(type, record, kStock)};
  }

  // Every product `t` sees, by ID, through a view of all fields.
  std::vector<TProduct> All(TTransaction& t) {
    Ref<TTable> full = Full(t, *ById);
    std::vector<TProduct> products;
    full->GoBeforeFirst();
    while (full->Next() && full->ReadCurrent()) products.push_back(Read(*full));
    return products;
  }
  std::vector<TProduct> AllCommitted() {
    auto t = Storage->Begin();
    std::vector<TProduct> products = All(*t);
    TTransaction::Finish(std::move(t), false);
    return products;
  }
  void CommitProducts() {
    auto t = Storage->Begin();
    {
      Ref<TTable> full = Full(*t, *ById);
      for (const TProduct& p : kProducts) {
        Write(*full, p);
        ASSERT_TRUE(full->Insert());
      }
    }
    TTransaction::Finish(std::move(t), true);
  }

  // Through a view of ID and PRICE: stands on product `id`, as a client
  // does, and updates it with `newId` and `price`.
  static bool SetPrice(TTable& narrow, int64_t id, int64_t price, int64_t newId) {
    const TRecordType& type = narrow.ViewRecordType();
    test::SetInt(type, narrow.ViewBuffer(), 1, id);
    if (!narrow.FindKey(1) || !narrow.ReadCurrent()) return false;
    test::SetInt(type, narrow.ViewBuffer(), 1, newId);
    test::SetInt(type, narrow.ViewBuffer(), 2, price);
    return narrow.Update();
  }
  static bool SetPrice(TTable& narrow, int64_t id, int64_t price) {
    return SetPrice(narrow, id, price, id);
  }

  std::optional<test::TVersionStorage> Storage;
  Ref<TRecordType> Declared;
  Ref<TIntegerCompFunc> IntOrder;
  Ref<TStringCompFunc> TextOrder;
  Ref<TRecordCompFunc> ById;
  Ref<TRecordCompFunc> ByName;
  Ref<TRawTable> Raw;
};

TEST_F(TableUpdateTest, AnUpdateThroughANarrowViewKeepsTheFieldsItDoesNotShow) {
  CommitProducts();
  std::vector<TProduct> expected = kProducts;
  expected[0].Price = 470;
  expected[1].Price = 330;
  auto t = Storage->Begin();
  {
    Ref<TTable> narrow = Narrow(*t);
    ASSERT_TRUE(SetPrice(*narrow, 1, 470));
    ASSERT_TRUE(SetPrice(*narrow, 2, 330));
    // The view stands on the new version.
    ASSERT_TRUE(narrow->ReadCurrent());
    EXPECT_EQ(GetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 1), 2);
    EXPECT_EQ(GetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 2), 330);
  }
  EXPECT_EQ(All(*t), expected);
  EXPECT_EQ(AllCommitted(), kProducts);  // not committed yet
  {
    // The kept name is in the name index too, on the new version.
    Ref<TTable> byName = Full(*t, *ByName);
    test::SetText(byName->ViewRecordType(), byName->ViewBuffer(), kName, "milk");
    ASSERT_TRUE(byName->FindKey(1));
    ASSERT_TRUE(byName->ReadCurrent());
    EXPECT_EQ(Read(*byName), expected[1]);
  }
  TTransaction::Finish(std::move(t), true);
  EXPECT_EQ(AllCommitted(), expected);
  Reopen();
  EXPECT_EQ(AllCommitted(), expected);
}

TEST_F(TableUpdateTest, AnInsertThroughANarrowViewLeavesTheOtherFieldsNull) {
  CommitProducts();
  const TProduct added{4, std::nullopt, 100, std::nullopt, std::nullopt};
  auto t = Storage->Begin();
  {
    Ref<TTable> narrow = Narrow(*t);
    test::SetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 1, 4);
    test::SetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 2, 90);
    ASSERT_TRUE(narrow->Insert());
    // An update of it keeps its nulls as null.
    ASSERT_TRUE(SetPrice(*narrow, 4, 100));
  }
  std::vector<TProduct> expected = kProducts;
  expected.push_back(added);
  EXPECT_EQ(All(*t), expected);
  TTransaction::Finish(std::move(t), true);
  Reopen();
  EXPECT_EQ(AllCommitted(), expected);
}

TEST_F(TableUpdateTest, AnUpdateThroughANarrowViewMovesItsUniqueKeyAndKeepsTheOthers) {
  CommitProducts();
  std::vector<TProduct> expected = kProducts;
  expected[2].Id = 30;
  expected[2].Price = 2100;
  auto t = Storage->Begin();
  {
    Ref<TTable> narrow = Narrow(*t);
    ASSERT_TRUE(SetPrice(*narrow, 3, 2100, 30));
    test::SetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 1, 3);
    EXPECT_FALSE(narrow->FindKey(1));
    // Onto an ID another product holds: refused, nothing changed.
    EXPECT_FALSE(SetPrice(*narrow, 30, 1, 1));
    ASSERT_TRUE(narrow->ReadCurrent());
    EXPECT_EQ(GetInt(narrow->ViewRecordType(), narrow->ViewBuffer(), 1), 30);
  }
  EXPECT_EQ(All(*t), expected);
  {
    // The name the update kept still belongs to the product: another
    // product cannot take it.
    Ref<TTable> full = Full(*t, *ById);
    Write(*full, {40, "cheese", 100, std::nullopt, std::nullopt});
    EXPECT_FALSE(full->Insert());
  }
  TTransaction::Finish(std::move(t), true);
  EXPECT_EQ(AllCommitted(), expected);
  Reopen();
  EXPECT_EQ(AllCommitted(), expected);
}

// The successor starts as a copy of the old version; a field the update
// makes null must not keep the old value's bytes in the table file.
TEST_F(TableUpdateTest, AFieldAnUpdateMakesNullKeepsNoBytesOfItsValue) {
  CommitProducts();
  auto t = Storage->Begin();
  {
    Ref<TTable> full = Full(*t, *ById);
    ASSERT_TRUE(full->FindKey(0));
    ASSERT_TRUE(full->ReadCurrent());
    ASSERT_EQ(Read(*full), kProducts[0]);
    full->ViewRecordType().SetNull(full->ViewBuffer(), kName);
    ASSERT_TRUE(full->Update());
    const TRecordType& stored = Raw->StoredRecordType();
    std::unique_ptr<unsigned char[]> record = stored.NewRecord();
    Raw->ReadRecord(full->CurrentAddress(), record.get());
    const int32_t name = kName + TRawTable::kDeclaredFieldShift;
    EXPECT_TRUE(stored.IsNull(record.get(), name));
    const std::string bytes(reinterpret_cast<const char*>(record.get()) + stored.FieldOffset(name),
                            static_cast<size_t>(stored.FieldSize(name)));
    EXPECT_EQ(bytes, std::string(12, '\0'));
    EXPECT_EQ(GetInt(stored, record.get(), kPrice + TRawTable::kDeclaredFieldShift), 450);
  }
  TTransaction::Finish(std::move(t), false);
}

}  // namespace
}  // namespace kor
