import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Properties;

// Stands in for a Forge or NeoForge installer run as
//   java -jar installer.jar --installClient <gameDir>
// It reads "fakeinstaller.properties" from its working directory:
//   versions=id1,id2     version folders to write (versions/<id>/<id>.json)
//   inheritsFrom=1.20.1  parent named in each written description
//   libraries=[...]      the "libraries" array of each written description ([] by default)
//   bare=id              a version folder left without a description
//   lines=N              output lines "installer line i" before the end
//   crlf=true            end output lines with "\r\n"
//   exit=N               exit code (0 by default)
//   hang=true            never end (after writing and printing)
// It writes "fakeinstaller.args" (each argument on a line, then "cwd=<dir>") and refuses to
// work (exit 3) without "<gameDir>/launcher_profiles.json", like the real installers.
public class FakeLoaderInstaller {
    public static void main(String[] args) throws Exception {
        File cwd = new File(System.getProperty("user.dir"));
        Properties p = new Properties();
        File control = new File(cwd, "fakeinstaller.properties");
        if (control.isFile()) {
            try (FileInputStream in = new FileInputStream(control)) {
                p.load(in);
            }
        }
        StringBuilder record = new StringBuilder();
        for (String a : args)
            record.append(a).append('\n');
        record.append("cwd=").append(cwd.getCanonicalPath()).append('\n');
        write(new File(cwd, "fakeinstaller.args"), record.toString());

        PrintStream out = new PrintStream(System.out, true, "UTF-8");
        String eol = "true".equals(p.getProperty("crlf")) ? "\r\n" : "\n";
        if (args.length != 2 || !"--installClient".equals(args[0])) {
            out.print("usage: --installClient <dir>" + eol);
            System.exit(2);
        }
        File gameDir = new File(args[1]);
        if (!new File(gameDir, "launcher_profiles.json").isFile()) {
            out.print("There is no minecraft launcher profile" + eol);
            System.exit(3);
        }

        String parent = p.getProperty("inheritsFrom", "1.20.1");
        String libraries = p.getProperty("libraries", "[]");
        for (String id : p.getProperty("versions", "").split(",")) {
            id = id.trim();
            if (id.isEmpty())
                continue;
            File dir = new File(gameDir, "versions/" + id);
            dir.mkdirs();
            write(new File(dir, id + ".json"),
                  "{\"id\":\"" + id + "\",\"inheritsFrom\":\"" + parent + "\","
                      + "\"type\":\"release\",\"mainClass\":\"FakeGame\",\"libraries\":" + libraries + "}");
            out.print("wrote " + id + eol);
        }
        String bare = p.getProperty("bare", "").trim();
        if (!bare.isEmpty())
            new File(gameDir, "versions/" + bare).mkdirs();

        int lines = Integer.parseInt(p.getProperty("lines", "0"));
        for (int i = 1; i <= lines; i++)
            out.print("installer line " + i + eol);
        out.flush();

        if ("true".equals(p.getProperty("hang"))) {
            while (true)
                Thread.sleep(1000);
        }
        System.exit(Integer.parseInt(p.getProperty("exit", "0")));
    }

    private static void write(File file, String text) throws IOException {
        try (OutputStream o = new FileOutputStream(file)) {
            o.write(text.getBytes(StandardCharsets.UTF_8));
        }
    }
}
