/**
 * A stand-in for the authlib-injector agent: it only records the server argument it was given
 * as the system property "qm.agent", which the test game prints.
 */
public class FakeAgent {
    public static void premain(String args) {
        System.setProperty("qm.agent", args == null ? "" : args);
    }
}
