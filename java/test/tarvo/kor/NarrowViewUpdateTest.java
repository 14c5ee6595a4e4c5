package tarvo.kor;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Updates through a view that shows some of a table's fields: the others
 * keep their values, null or not, in this transaction, after the commit and
 * after the database is opened again. An insert through such a view leaves
 * them null.
 */
class NarrowViewUpdateTest extends SessionFixture {
  /** PEOPLE as committed: Ewa has no city, Jan no height. */
  private static final List<String> PEOPLE = List.of(
      "{ID=1, NAME=Ewa, HEIGHT=1.68, AGE=30, CITY_ID=null}",
      "{ID=2, NAME=Jan, HEIGHT=null, AGE=41, CITY_ID=7}");

  @BeforeEach
  void commitPeopleAndCities() {
    try (Transaction tx = session.begin()) {
      try (TableView people = people(tx)) {
        assertTrue(people.insert(person(people, 1, "Ewa").setDouble("HEIGHT", 1.68)
            .setLong("AGE", 30)));
        assertTrue(people.insert(person(people, 2, "Jan").setLong("AGE", 41)
            .setLong("CITY_ID", 7)));
      }
      try (TableView cities = cities(tx)) {
        assertTrue(cities.insert(cities.newRecord().setLong("ID", 1).setString("NAME", "Kraków")));
        assertTrue(cities.insert(cities.newRecord().setLong("ID", 2).setString("NAME", "Łódź")));
      }
      tx.commit();
    }
    assertEquals(PEOPLE, committed("PEOPLE"));
  }

  private static TableView idAndAge(Transaction tx) {
    return tx.open(ViewDefinition.of("PEOPLE").fields("ID", "AGE").orderBy("ID", "BYNUMBER"));
  }

  private static TableView cities(Transaction tx) {
    return tx.open(ViewDefinition.of("CITIES").orderBy("ID", "BYNUMBER"));
  }

  /** Every record of {@code table} that {@code tx} sees, all fields, as text. */
  private static List<String> all(Transaction tx, String table) {
    try (TableView view = tx.open(ViewDefinition.of(table).orderBy("ID", "BYNUMBER"))) {
      List<String> records = new ArrayList<>();
      for (ViewRecord r : view.readAll()) records.add(r.toString());
      return records;
    }
  }

  private List<String> committed(String table) {
    try (Transaction tx = session.begin()) {
      return all(tx, table);
    }
  }

  private void reopen() {
    session.close();
    session = TestDatabase.open();
  }

  @Test
  void updateThroughAViewOfIdAndAgeKeepsTheOtherFields() {
    List<String> expected = List.of(
        "{ID=1, NAME=Ewa, HEIGHT=1.68, AGE=31, CITY_ID=null}",
        "{ID=2, NAME=Jan, HEIGHT=null, AGE=42, CITY_ID=7}");
    try (Transaction tx = session.begin()) {
      try (TableView view = idAndAge(tx)) {
        for (long id : new long[] {1, 2}) {
          view.seek(id);
          ViewRecord r = view.current();
          assertEquals(2, r.layout().fields().size(), "the view shows ID and AGE only");
          assertTrue(view.update(r.setLong("AGE", r.getLong("AGE") + 1)));
          assertEquals(r, view.current(), "the view stands on the new record");
        }
      }
      assertEquals(expected, all(tx, "PEOPLE"));
      assertEquals(PEOPLE, committed("PEOPLE"), "not committed yet");
      tx.commit();
    }
    assertEquals(expected, committed("PEOPLE"));
    reopen();
    assertEquals(expected, committed("PEOPLE"));
  }

  @Test
  void insertThroughAViewOfIdAndAgeLeavesTheOtherFieldsNull() {
    try (Transaction tx = session.begin()) {
      try (TableView view = idAndAge(tx)) {
        assertTrue(view.insert(view.newRecord().setLong("ID", 3).setLong("AGE", 20)));
        assertTrue(view.update(view.current().setLong("AGE", 21)), "and its nulls stay null");
      }
      tx.commit();
    }
    List<String> expected = new ArrayList<>(PEOPLE);
    expected.add("{ID=3, NAME=null, HEIGHT=null, AGE=21, CITY_ID=null}");
    assertEquals(expected, committed("PEOPLE"));
    reopen();
    assertEquals(expected, committed("PEOPLE"));
  }

  @Test
  void updateThroughAViewOfTheIdMovesTheKeyAndKeepsTheUniqueName() {
    List<String> expected = List.of("{ID=2, NAME=Łódź}", "{ID=10, NAME=Kraków}");
    try (Transaction tx = session.begin()) {
      ViewDefinition idOnly = ViewDefinition.of("CITIES").fields("ID").orderBy("ID", "BYNUMBER");
      try (TableView ids = tx.open(idOnly)) {
        ids.seek(1L);
        assertTrue(ids.update(ids.current().setLong("ID", 10)));
        ids.seek(1L);
        assertEquals(2L, ids.current().getLong("ID"), "no city 1 any more");
        ids.seek(10L);
        assertFalse(ids.update(ids.current().setLong("ID", 2)), "2 is taken");
        assertEquals(10L, ids.current().getLong("ID"));
      }
      assertEquals(expected, all(tx, "CITIES"));
      try (TableView byName = tx.open(ViewDefinition.of("CITIES").orderBy("NAME", "POLISH"))) {
        assertEquals(0, byName.seek("KRAKÓW").bits(), "the kept name is in the name index");
        assertEquals(10L, byName.current().getLong("ID"));
        ViewRecord sameName = byName.newRecord().setLong("ID", 11).setString("NAME", "kraków");
        assertFalse(byName.insert(sameName), "the name still belongs to city 10");
      }
      tx.commit();
    }
    assertEquals(expected, committed("CITIES"));
    reopen();
    assertEquals(expected, committed("CITIES"));
  }
}
