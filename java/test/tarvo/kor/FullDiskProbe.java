package tarvo.kor;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Child-process program for {@link FullDiskTest}, run in a directory on a
 * small disk that holds a database of one table NOTES (ID, TEXT) and a file
 * FILLER: inserts until the disk is full, checks that every insert after
 * that returns false while the session goes on, that a commit of what was
 * inserted succeeds and every committed record reads back, and that after
 * FILLER is deleted inserts succeed again. Prints "alive" and exits with 0
 * when all held; an exception exits with 1.
 */
public final class FullDiskProbe {
  private static final int BATCH = 50;
  private static final long MOST = 100_000;

  private FullDiskProbe() {}

  public static void main(String[] args) throws Exception {
    Path here = Paths.get(".");
    long committed = 0;
    long refusedAt;
    try (Session session = Session.open(here)) {
      long id = 0;
      long pending = 0;
      Transaction tx = session.begin();
      TableView view = notes(tx);
      for (;;) {
        if (++id > MOST) throw new AssertionError("the disk never filled");
        if (!view.insert(note(view, id))) break;
        if (++pending < BATCH) continue;
        view.close();
        tx.commit();
        committed += pending;
        pending = 0;
        tx = session.begin();
        view = notes(tx);
      }
      refusedAt = id;
      for (long i = 1; i <= 100; i++) {
        if (view.insert(note(view, id + i))) {
          throw new AssertionError("the full disk took a record");
        }
      }
      view.close();
      tx.commit();
      committed += pending;
      check(session, committed);

      Files.delete(here.resolve("FILLER"));
      tx = session.begin();
      view = notes(tx);
      for (long i = 1; i <= BATCH; i++) {
        if (!view.insert(note(view, id + 1000 + i))) {
          throw new AssertionError("an insert was refused after room was made");
        }
      }
      view.close();
      tx.commit();
      committed += BATCH;
      check(session, committed);
    }
    System.out.println("first refused insert " + refusedAt + ", " + committed
        + " records committed and read back; alive");
  }

  private static TableView notes(Transaction tx) {
    return tx.open(ViewDefinition.of("NOTES").orderBy("ID", "BYNUMBER"));
  }

  private static ViewRecord note(TableView view, long id) {
    return view.newRecord().setLong("ID", id).setString("TEXT", "note " + id);
  }

  private static void check(Session session, long committed) {
    long read = 0;
    try (Transaction tx = session.begin()) {
      try (TableView view = notes(tx); RecordIterator records = view.records()) {
        while (records.hasNext()) {
          records.next();
          read++;
        }
      }
      tx.commit();
    }
    if (read != committed) {
      throw new AssertionError(read + " records read back, " + committed + " committed");
    }
  }
}
