// Runs epubcheck over EPUB books named on standard input, one path a line,
// in one Java process until the end of the input (epubcheck's own command
// line checks one book per process, and loading its schemas costs about a
// hundred times a small book's check). All output goes to standard error,
// in order: before each book's messages a line "BOOK <path>", after them
// "DONE ok" or "DONE bad". A book whose check throws is reported bad with
// the exception as an error line, and the next book is still checked.
import com.adobe.epubcheck.api.EpubCheck;
import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

public class EpubCheckBooks {
  public static void main(String[] args) throws Exception {
    // epubcheck writes some lines to standard output and others to standard
    // error; one stream keeps them in the order they were written.
    System.setOut(System.err);
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String path; (path = in.readLine()) != null; ) {
      System.err.println("BOOK " + path);
      boolean ok;
      try {
        ok = new EpubCheck(new File(path)).validate();
      } catch (Throwable e) {
        System.err.println("ERROR epubcheck threw: " + e);
        ok = false;
      }
      System.err.println("DONE " + (ok ? "ok" : "bad"));
      System.err.flush();
    }
  }
}
