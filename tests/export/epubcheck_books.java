// Runs epubcheck over every book named on the command line in one Java
// process (epubcheck's own command line checks one book per process, and a
// process start costs more than a small book's check). Before each book's
// messages a line "BOOK <path>", after them "DONE ok" or "DONE bad".
import com.adobe.epubcheck.api.EpubCheck;
import java.io.File;

public class EpubCheckBooks {
  public static void main(String[] args) {
    for (String path : args) {
      System.err.println("BOOK " + path);
      boolean ok = new EpubCheck(new File(path)).validate();
      System.err.println("DONE " + (ok ? "ok" : "bad"));
    }
  }
}
