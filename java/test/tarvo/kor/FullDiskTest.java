package tarvo.kor;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A full disk under the in-process engine: {@link FullDiskProbe} runs in a
 * child JVM whose current directory, and so its database and its log, is on
 * a 2 MB tmpfs. Inserts on the full disk return false and the JVM lives on,
 * where it used to end with the engine's fatal report. Mounting needs root
 * (CI runs as root); elsewhere the test is skipped.
 */
class FullDiskTest {
  @TempDir Path directory;

  @Test
  void onAFullDiskInsertReturnsFalseAndTheJvmLivesOn() throws Exception {
    assumeTrue("0".equals(run(directory, "id", "-u").output.trim()), "mounting needs root");
    Path disk = Files.createDirectory(directory.resolve("disk"));
    Result mount =
        run(directory, "mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", disk.toString());
    assumeTrue(mount.exitCode == 0, "mount of a tmpfs failed: " + mount.output);
    try {
      writeDatabase(disk);
      List<String> command = new ArrayList<>();
      command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
      String library = System.getProperty(KorLib.LIBRARY_PROPERTY);
      command.add("-D" + KorLib.LIBRARY_PROPERTY + "=" + library);
      command.add("-cp");
      command.add(
          codeLocation(KorLib.class) + File.pathSeparator + codeLocation(FullDiskProbe.class));
      command.add(FullDiskProbe.class.getName());
      Result probe = run(disk, command.toArray(new String[0]));
      String log = Files.readString(disk.resolve("KORLIB.OUT"), StandardCharsets.ISO_8859_1);
      assertEquals(0, probe.exitCode, probe.output + "\n--- KORLIB.OUT:\n" + log);
      assertTrue(probe.output.contains("alive"), probe.output);
      // The line about the full disk may not fit on it: it goes to standard
      // error then.
      assertTrue((probe.output + log).contains("No space left on device"), probe.output + log);
      assertTrue(log.contains("KORLIB DOWN success"), log);
    } finally {
      run(directory, "umount", "-l", disk.toString());
    }
  }

  private static void writeDatabase(Path disk) throws IOException {
    write(disk, "CONFIG.ZSR", TestDatabase.CONFIG);
    write(disk, "STRUCT.ZSR", String.join("\r\n",
        "COMPFUNC BYNUMBER INTEGERCOMPFUNC",
        "TABLE NOTES FILENAME 'NOTES.TBL'",
        "  RECORDTYPE FIELD ID INTEGER 8 FIELD TEXT STRING 200 END",
        "  UNIQUEINDEXES INDEX FIELD ID BYNUMBER END END",
        "ENDTABLE",
        "END",
        ""));
    write(disk, "COUNTERS.ZSR", "TIME $1\r\n");
    Files.write(disk.resolve("FILLER"), new byte[256 * 1024]);
  }

  private static void write(Path directory, String name, String text) throws IOException {
    Files.write(directory.resolve(name), text.getBytes(StandardCharsets.ISO_8859_1));
  }

  private static final class Result {
    final int exitCode;
    final String output;

    Result(int exitCode, String output) {
      this.exitCode = exitCode;
      this.output = output;
    }
  }

  private static Result run(Path directory, String... command)
      throws IOException, InterruptedException {
    Process process = new ProcessBuilder(command)
        .directory(directory.toFile())
        .redirectErrorStream(true)
        .start();
    process.getOutputStream().close();
    String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    return new Result(process.waitFor(), output);
  }

  private static String codeLocation(Class<?> type) {
    try {
      return Paths.get(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    } catch (URISyntaxException e) {
      throw new AssertionError(e);
    }
  }
}
