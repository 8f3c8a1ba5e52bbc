import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;
import java.util.TreeSet;

/**
 * A stand-in for the game: reports how it was started, then behaves as told.
 *
 * stdout, one item a line (UTF-8):
 *   ARG i value            every argument, i from 0
 *   CWD path               the working directory (canonical)
 *   PROP name=value        java.library.path, java.class.path, user.dir and every property
 *                          starting with "qm.", "minecraft." or "log4j", sorted by name
 *   ENV QM_MARK=value      empty when unset
 *   LINE k                 k = 1..N with --qm-lines N
 *   TEXT                   with --qm-partial TEXT, without a newline, last
 * Options, anywhere among the arguments (anything else is ignored):
 *   --qm-exit N  --qm-sleep-ms N  --qm-stderr TEXT  --qm-lines N  --qm-partial TEXT
 * The sleep comes after all output, just before exiting.
 * With the property qm.world=NAME it saves a world as a game would: "saves/NAME/level.dat" in
 * its working directory, holding NAME.
 */
public class FakeGame {
    private static PrintStream utf8(FileDescriptor fd) throws UnsupportedEncodingException {
        return new PrintStream(new FileOutputStream(fd), true, "UTF-8");
    }

    private static long number(String text, long fallback) {
        try {
            return Long.parseLong(text.trim());
        } catch (RuntimeException e) {
            return fallback;
        }
    }

    private static String workingDirectory() {
        File self = new File("/proc/self/cwd");
        try {
            if (self.exists())
                return self.getCanonicalPath();
        } catch (Exception e) {
            // fall through
        }
        return new File(System.getProperty("user.dir", ".")).getAbsolutePath();
    }

    public static void main(String[] args) throws Exception {
        PrintStream out = utf8(FileDescriptor.out);
        PrintStream err = utf8(FileDescriptor.err);

        int exitCode = 0;
        long sleepMs = 0;
        long lines = 0;
        String partial = null;
        java.util.List<String> stderrTexts = new java.util.ArrayList<String>();
        for (int i = 0; i < args.length; ++i) {
            String a = args[i];
            boolean hasValue = i + 1 < args.length;
            if (a.equals("--qm-exit") && hasValue)
                exitCode = (int) number(args[++i], 0);
            else if (a.equals("--qm-sleep-ms") && hasValue)
                sleepMs = number(args[++i], 0);
            else if (a.equals("--qm-stderr") && hasValue)
                stderrTexts.add(args[++i]);
            else if (a.equals("--qm-lines") && hasValue)
                lines = number(args[++i], 0);
            else if (a.equals("--qm-partial") && hasValue)
                partial = args[++i];
        }

        for (int i = 0; i < args.length; ++i)
            out.println("ARG " + i + " " + args[i]);
        out.println("CWD " + workingDirectory());

        TreeSet<String> names = new TreeSet<String>();
        names.add("java.library.path");
        names.add("java.class.path");
        names.add("user.dir");
        for (String name : System.getProperties().stringPropertyNames()) {
            if (name.startsWith("qm.") || name.startsWith("minecraft.") || name.startsWith("log4j"))
                names.add(name);
        }
        for (String name : names) {
            String value = System.getProperty(name);
            out.println("PROP " + name + "=" + (value == null ? "" : value));
        }

        String mark = System.getenv("QM_MARK");
        out.println("ENV QM_MARK=" + (mark == null ? "" : mark));

        String world = System.getProperty("qm.world");
        if (world != null && !world.isEmpty()) {
            File dir = new File(new File("saves"), world);
            dir.mkdirs();
            FileOutputStream level = new FileOutputStream(new File(dir, "level.dat"));
            level.write(world.getBytes("UTF-8"));
            level.close();
        }

        for (long k = 1; k <= lines; ++k)
            out.println("LINE " + k);
        for (String text : stderrTexts)
            err.println(text);
        if (partial != null) {
            out.print(partial);
            out.flush();
        }
        out.flush();
        err.flush();

        if (sleepMs > 0)
            Thread.sleep(sleepMs);
        System.exit(exitCode);
    }
}
