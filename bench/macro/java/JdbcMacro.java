import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

// The macro benchmark's workloads through JDBC, in the working directory:
// SQLite (xerial sqlite-jdbc, file macro.db, synchronous=OFF, journal in
// memory, 16 MB page cache) or H2 embedded (file macro.mv.db, its default
// of no sync at commit, 16 MB cache). W1 inserts through executeBatch in
// batches of 1,000, all in one transaction; W8 commits each insert on its
// own. The durable peer sqlite-jdbc-full keeps SQLite's defaults
// (synchronous=FULL, the rollback journal in a file: DELETE) and runs W1,
// W5, W6 and W8 only (the others write nothing).
//
//   java -cp ... JdbcMacro sqlite-jdbc|sqlite-jdbc-full|h2 N
public final class JdbcMacro {
  private JdbcMacro() {}

  public static void main(String[] args) throws Exception {
    if (args.length != 2) {
      System.err.println("usage: JdbcMacro sqlite-jdbc|sqlite-jdbc-full|h2 N");
      System.exit(1);
    }
    String peer = args[0];
    if (!peer.equals("sqlite-jdbc") && !peer.equals("sqlite-jdbc-full") && !peer.equals("h2")) {
      System.err.println("JdbcMacro: unknown peer " + peer);
      System.exit(1);
    }
    int n = Integer.parseInt(args[1]);
    new JdbcMacro().run(peer, n);
  }

  private Connection open(String peer) throws SQLException {
    if (peer.equals("h2")) {
      Path here = Path.of("").toAbsolutePath();
      return DriverManager.getConnection("jdbc:h2:" + here.resolve("macro") + ";CACHE_SIZE=16384");
    }
    boolean full = peer.equals("sqlite-jdbc-full");
    Connection connection = DriverManager.getConnection("jdbc:sqlite:macro.db");
    try (Statement s = connection.createStatement()) {
      s.execute(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
      s.execute(full ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=MEMORY");
      s.execute("PRAGMA cache_size=-16384");
    }
    return connection;
  }

  private static double consume(ResultSet rs) throws SQLException {
    long id = rs.getLong(1);
    String name = rs.getString(2);
    double amount = rs.getDouble(3);
    return id + amount + name.charAt(0);
  }

  private void run(String peer, int n) throws Exception {
    Files.deleteIfExists(Path.of("macro.db"));
    Files.deleteIfExists(Path.of("macro.mv.db"));
    MacroData.Report report = new MacroData.Report(peer, n);
    Connection db = open(peer);
    try (Statement s = db.createStatement()) {
      String idType = peer.equals("h2") ? "BIGINT" : "INTEGER";
      s.execute("CREATE TABLE t(id " + idType + " PRIMARY KEY, name VARCHAR(30) NOT NULL,"
          + " amount DOUBLE PRECISION NOT NULL)");
      s.execute("CREATE INDEX t_name ON t(name)");
    }
    double sink = 0;

    long start = report.start();  // W1
    db.setAutoCommit(false);
    try (PreparedStatement insert = db.prepareStatement("INSERT INTO t(id, name, amount) VALUES (?, ?, ?)")) {
      for (long id = 1; id <= n; ++id) {
        insert.setLong(1, id);
        insert.setString(2, MacroData.nameOf(id));
        insert.setDouble(3, MacroData.amountOf(id));
        insert.addBatch();
        if (id % MacroData.BATCH == 0 || id == n) insert.executeBatch();
      }
    }
    db.commit();
    report.perOp("W1", start, n);

    boolean durable = peer.equals("sqlite-jdbc-full");
    if (!durable) sink += reads(db, n, report);  // W2-W4 write nothing

    int count = n / 10;
    long[] order = MacroData.shuffled(n, MacroData.UPDATE_SEED);
    start = report.start();  // W5
    try (PreparedStatement update = db.prepareStatement("UPDATE t SET amount = ? WHERE id = ?")) {
      for (int i = 0; i < count; ++i) {
        update.setDouble(1, MacroData.updatedAmount(order[i]));
        update.setLong(2, order[i]);
        if (update.executeUpdate() != 1) throw new IllegalStateException("W5");
      }
    }
    db.commit();
    report.perOp("W5", start, count);

    order = MacroData.shuffled(n, MacroData.DELETE_SEED);
    start = report.start();  // W6
    try (PreparedStatement delete = db.prepareStatement("DELETE FROM t WHERE id = ?")) {
      for (int i = 0; i < count; ++i) {
        delete.setLong(1, order[i]);
        delete.executeUpdate();
      }
    }
    db.commit();
    report.perOp("W6", start, count);

    if (!durable) {  // W7
      start = report.start();
      db.close();
      db = open(peer);
      try (Statement s = db.createStatement();
          ResultSet rs = s.executeQuery("SELECT id, name, amount FROM t ORDER BY id LIMIT 1")) {
        if (!rs.next()) throw new IllegalStateException("W7");
        sink += consume(rs);
      }
      report.perOp("W7", start, 1);
    }
    smallTransactions(db, n, report);  // W8
    db.close();
    report.peak();
    System.err.printf("JdbcMacro %s: checksum %.2f%n", peer, sink);
  }

  /** W2-W4, in one transaction. */
  private static double reads(Connection db, int n, MacroData.Report report) throws SQLException {
    double sink = 0;
    long[] order = MacroData.shuffled(n, MacroData.LOOKUP_SEED);
    long start = report.start();  // W2
    try (PreparedStatement select = db.prepareStatement("SELECT id, name, amount FROM t WHERE id = ?")) {
      for (long id : order) {
        select.setLong(1, id);
        try (ResultSet rs = select.executeQuery()) {
          if (!rs.next()) throw new IllegalStateException("W2: no record " + id);
          sink += consume(rs);
        }
      }
    }
    report.perOp("W2", start, n);

    sink += scan(db, "SELECT id, name, amount FROM t ORDER BY id", n, "W3", report);
    sink += scan(db, "SELECT id, name, amount FROM t ORDER BY name", n, "W4", report);
    db.commit();
    return sink;
  }

  /** W8: {@link MacroData#smallTxCount} inserts, each committed on its own. */
  private static void smallTransactions(Connection db, int n, MacroData.Report report)
      throws SQLException {
    int count = MacroData.smallTxCount(n);
    db.setAutoCommit(false);
    long start = report.start();
    try (PreparedStatement insert = db.prepareStatement("INSERT INTO t(id, name, amount) VALUES (?, ?, ?)")) {
      for (long id = n + 1; id <= n + count; ++id) {
        insert.setLong(1, id);
        insert.setString(2, MacroData.nameOf(id));
        insert.setDouble(3, MacroData.amountOf(id));
        if (insert.executeUpdate() != 1) throw new IllegalStateException("W8");
        db.commit();
      }
    }
    report.perOp("W8", start, count);
  }

  private static double scan(Connection db, String sql, int n, String workload, MacroData.Report report)
      throws SQLException {
    long start = report.start();
    double sink = 0;
    int rows = 0;
    try (Statement s = db.createStatement(); ResultSet rs = s.executeQuery(sql)) {
      while (rs.next()) {
        sink += consume(rs);
        ++rows;
      }
    }
    report.perOp(workload, start, n);
    if (rows != n) throw new IllegalStateException(workload + " read " + rows + " rows");
    return sink;
  }
}
