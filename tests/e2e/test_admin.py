"""The administration commands against the real program: accounts, IP rules, settings and
certificates made from a shell reach a server, and refused commands leave every file as it was."""

import ftplib
import hashlib
import io
import os
import pty
import select
import signal
import socket
import ssl
import subprocess
import tempfile
import unittest

from server import BINARY, Raw, Server, admin


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return None


def login(port, user, password, host="127.0.0.1", source=None):
    ftp = ftplib.FTP()
    ftp.connect(host, port, timeout=20, source_address=(source, 0) if source else None)
    ftp.login(user, password)
    return ftp


def in_terminal(argv, answers):
    """Runs argv in a pseudo-terminal, typing each answer after a prompt (a line ending in
    ":"); returns its exit status and everything it showed, a "|" where each answer went."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    seen = b""
    for answer in answers:
        while not seen.rstrip().endswith(b":"):
            seen += os.read(fd, 1024)
        os.write(fd, answer + b"\n")
        seen += b"|"
    while True:
        ready, _, _ = select.select([fd], [], [], 20)
        try:
            chunk = os.read(fd, 1024) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), seen.decode()


class AccountsTest(unittest.TestCase):
    def test_added_user_logs_in_with_exactly_its_rights(self):
        with Server({"SysAnonState": "false"}) as server:
            with open(os.path.join(server.root, "old.txt"), "wb") as f:
                f.write(b"old")
            status, out, err = admin(server.config, "user", "add", "alice", "--password", "pw1",
                                     "--rights", "w")
            self.assertEqual((status, err), (0, ""))
            self.assertIn("Added user alice with rights W---.", out)
            status, out, _ = admin(server.config, "user", "list")
            self.assertIn("alice   W---", out)
            server.restart()

            ftp = login(server.port, "alice", "pw1")
            ftp.storbinary("STOR /pub/new.txt", io.BytesIO(b"new"))
            ftp.mkd("/pub/made")
            for refused in (lambda: ftp.storbinary("STOR /pub/old.txt", io.BytesIO(b"x")),
                            lambda: ftp.delete("/pub/old.txt"),
                            lambda: ftp.rename("/pub/old.txt", "/pub/moved.txt")):
                with self.assertRaises(ftplib.error_perm):
                    refused()
            ftp.quit()
            with open(os.path.join(server.root, "old.txt"), "rb") as f:
                self.assertEqual(f.read(), b"old")

            # Changed and deleted accounts take effect for the next login.
            self.assertEqual(admin(server.config, "user", "edit", "alice", "--rights", "WODR",
                                   "--password", "pw2")[0], 0)
            server.process.send_signal(signal.SIGHUP)
            self.assertIn("Reloaded", server.stderr_line_with("Reloaded"))
            ftp = login(server.port, "alice", "pw2")
            ftp.delete("/pub/old.txt")
            ftp.quit()
            with self.assertRaisesRegex(ftplib.error_perm, "530"):
                login(server.port, "alice", "pw1")
            self.assertEqual(admin(server.config, "user", "del", "alice")[0], 0)
            server.process.send_signal(signal.SIGHUP)
            server.stderr_line_with("Reloaded")
            with self.assertRaisesRegex(ftplib.error_perm, "530"):
                login(server.port, "alice", "pw2")

    def test_reload_takes_a_new_user_while_a_download_carries_on(self):
        with Server() as server:
            payload = os.urandom(48 << 20)
            with open(os.path.join(server.root, "big.bin"), "wb") as f:
                f.write(payload)
            ftp = login(server.port, "anonymous", "a@b")
            ftp.voidcmd("TYPE I")
            data = ftp.transfercmd("RETR /pub/big.bin")
            received = bytearray()
            while len(received) < (4 << 20):
                received += data.recv(65536)

            self.assertEqual(admin(server.config, "user", "add", "bob", "--password", "b",
                                   "--rights", "")[0], 0)
            with self.assertRaisesRegex(ftplib.error_perm, "530"):
                login(server.port, "bob", "b")
            server.process.send_signal(signal.SIGHUP)
            self.assertIn("Reloaded: 1 named users", server.stderr_line_with("Reloaded"))
            other = login(server.port, "bob", "b")
            self.assertEqual(other.nlst("/pub"), ["big.bin"])
            other.quit()

            while True:
                chunk = data.recv(1 << 20)
                if not chunk:
                    break
                received += chunk
            data.close()
            self.assertTrue(ftp.voidresp().startswith("226"))
            ftp.quit()
            self.assertEqual(hashlib.sha256(received).digest(), hashlib.sha256(payload).digest())

    def test_password_is_asked_for_on_a_terminal_without_echo(self):
        with tempfile.TemporaryDirectory() as config:
            def run(answers):
                return in_terminal([BINARY, "--config-dir", config, "user", "add", "tty"],
                                   answers)

            status, seen = run([b"one", b"two"])
            self.assertEqual(status, 1)
            self.assertIn("the two passwords differ", seen)
            self.assertIsNone(digest(os.path.join(config, "QuenlowFTP.dat")))
            status, seen = run([b"s3cret", b"s3cret"])
            self.assertEqual(status, 0, seen)
            self.assertIn("Password:", seen)
            self.assertIn("Repeat the password:", seen)
            self.assertNotIn("s3cret", seen, "the typed password is not shown")
            self.assertIn("tty     ----", admin(config, "user", "list")[1])


class RulesAndSettingsTest(unittest.TestCase):
    def test_deny_rule_refuses_its_address_after_a_reload(self):
        with Server() as server:
            status, out, err = admin(server.config, "rule", "add", "127.0.0.2",
                                     "255.255.255.255")
            self.assertEqual((status, err), (0, ""))
            self.assertIn("under the accept policy its addresses are refused", out)
            self.assertEqual(admin(server.config, "rule", "check", "127.0.0.2")[:2],
                             (1, "127.0.0.2: refused\n"))
            login(server.port, "anonymous", "a@b", source="127.0.0.2").quit()  # not yet
            server.process.send_signal(signal.SIGHUP)
            self.assertIn("1 IP rules", server.stderr_line_with("Reloaded"))
            sock = socket.socket()
            sock.bind(("127.0.0.2", 0))
            sock.settimeout(5)
            sock.connect(("127.0.0.1", server.port))
            self.assertEqual(sock.recv(100), b"", "closed without a greeting")
            sock.close()
            login(server.port, "anonymous", "a@b").quit()

            # Deny by default: now the rule is the exception that is let in.
            self.assertEqual(admin(server.config, "rule", "policy", "deny")[0], 0)
            server.process.send_signal(signal.SIGHUP)
            server.stderr_line_with("Reloaded")
            login(server.port, "anonymous", "a@b", source="127.0.0.2").quit()
            self.assertTrue(Raw(server.port).closed_without_reply())
            status, out, _ = admin(server.config, "rule", "list")
            self.assertIn("Policy: deny", out)
            self.assertIn("1    127.0.0.2         255.255.255.255", out)
            self.assertEqual(admin(server.config, "rule", "del", "1")[0], 0)
            self.assertIn("No rules.", admin(server.config, "rule", "list")[1])

    def test_rule_limit_and_warnings(self):
        with tempfile.TemporaryDirectory() as config:
            for i in range(128):
                self.assertEqual(admin(config, "rule", "add", f"10.0.{i}.0", "255.255.255.0")[0],
                                 0)
            before = digest(os.path.join(config, "registry.reg"))
            status, _, err = admin(config, "rule", "add", "10.1.0.0", "255.255.0.0")
            self.assertEqual((status, err),
                             (1, "quenlowftp: You have reached the maximum number of rules.\n"))
            self.assertEqual(digest(os.path.join(config, "registry.reg")), before)
            self.assertEqual(admin(config, "rule", "del", "128")[0], 0)
            status, _, err = admin(config, "rule", "add", "1..2.3", "256.0.0.0")
            self.assertEqual(status, 0)
            self.assertIn("has an empty part: the rule is kept but never matches", err)
            self.assertIn("reads as 0.0.0.0", err)

    def test_ipv6_rules_take_a_prefix_and_refuse_what_is_not_one(self):
        with tempfile.TemporaryDirectory() as config:
            for args in (["2001:db8::/32"], ["::1"]):
                self.assertEqual(admin(config, "rule", "add", *args)[0], 0, args)
            before = digest(os.path.join(config, "registry.reg"))
            for args, why in ((["2001:db8::/129"], "from 0 to 128"),
                              (["fe80::1%eth0"], "is not an IPv6 address"),
                              (["2001:db8::", "255.0.0.0"], "takes a prefix length, not a mask"),
                              (["10.0.0.0"], "needs a subnet mask")):
                status, _, err = admin(config, "rule", "add", *args)
                self.assertEqual(status, 1, args)
                self.assertIn(why, err)
            self.assertEqual(digest(os.path.join(config, "registry.reg")), before)
            for address, status in (("::1", 1), ("2001:db8:7::1", 1), ("::2", 0),
                                    ("127.0.0.1", 0)):
                self.assertEqual(admin(config, "rule", "check", address)[0], status, address)
            self.assertIn("2001:db8::/32", admin(config, "rule", "list")[1])

    def test_config_set_clamps_and_says_so(self):
        with tempfile.TemporaryDirectory() as config:
            registry = os.path.join(config, "registry.reg")
            status, out, _ = admin(config, "config", "set", "NetMaxConnection", "20000")
            self.assertEqual(status, 0)
            self.assertIn('NetMaxConnection = "10000" (clamped from 20000: the highest is 10000)',
                          out)
            self.assertIn("until it is restarted", out)
            status, out, _ = admin(config, "config", "set", "NetTcpPort", "65535")
            self.assertIn('NetTcpPort = "65534" (clamped from 65535: the highest is 65534)', out)
            with open(registry, encoding="utf-8") as f:
                text = f.read()
            self.assertIn('"NetMaxConnection"="10000"', text)
            self.assertIn('"NetTcpPort"="65534"', text)
            self.assertEqual(admin(config, "config", "get", "NetTcpPort")[1], "65534\n")

            status, out, _ = admin(config, "config", "set", "SysRootFolder",
                                   "/srv/My Documents/../Temp/./")
            self.assertIn('SysRootFolder = "/srv/Temp/"', out)
            self.assertIn("reloads (SIGHUP)", out)
            status, out, _ = admin(config, "config", "set", "AnonWrite", "off")
            self.assertIn('AnonWrite = "false"', out)
            status, out, _ = admin(config, "config", "list", "--changed")
            self.assertIn('NetTcpPort', out)
            self.assertIn('(default "21")', out)
            self.assertNotIn("LogState", out)
            self.assertEqual(admin(config, "config", "reset", "NetTcpPort")[0], 0)
            self.assertEqual(admin(config, "config", "get", "NetTcpPort")[1], "21\n")

            status, out, _ = admin(config, "config", "set", "SSLPassPhrase", "hush")
            self.assertNotIn("hush", out)
            self.assertNotIn("hush", admin(config, "config", "list")[1])
            self.assertEqual(admin(config, "config", "get", "SSLPassPhrase")[1], "hush\n")

    def test_refused_commands_change_no_stored_file(self):
        with tempfile.TemporaryDirectory() as config:
            registry = os.path.join(config, "registry.reg")
            users = os.path.join(config, "QuenlowFTP.dat")
            self.assertEqual(admin(config, "user", "add", "keep", "--password", "k")[0], 0)
            self.assertEqual(admin(config, "config", "set", "SysName", "Kept")[0], 0)
            self.assertEqual(admin(config, "rule", "add", "10.0.0.1", "255.255.255.255")[0], 0)
            before = (digest(registry), digest(users))
            refused = [
                (1, ["user", "add", "keep", "--password", "x"]),
                (1, ["user", "add", "x" * 33, "--password", "x"]),
                (1, ["user", "add", "long", "--password", "123456789"]),
                (1, ["user", "add", "anonymous", "--password", "x"]),
                (1, ["user", "add", "nopass"]),  # no terminal to ask on
                (2, ["user", "add", "bad", "--password", "x", "--rights", "WXYZ"]),
                (1, ["user", "edit", "nobody", "--rights", "W"]),
                (2, ["user", "edit", "keep"]),
                (1, ["user", "del", "nobody"]),
                (1, ["rule", "add", "10.0.0", "255.255.255.255"]),
                (1, ["rule", "add", "10.0.0.1", "mask"]),
                (1, ["rule", "del", "2"]),
                (2, ["rule", "policy", "maybe"]),
                (1, ["config", "set", "NetTcpprt", "21"]),
                (1, ["config", "set", "SysIdleTimeout", "12a"]),
                (1, ["config", "set", "SysRootFolder", "/srv/CON/x"]),
                (1, ["config", "set", "SysRootFolder", "/srv/a?b"]),
                (1, ["config", "set", "SysDeflComprLevel", "10"]),
                (1, ["config", "set", "SSLState", "perhaps"]),
                (1, ["config", "set", "NetRuleCount", "5"]),
                (1, ["config", "set", "NetFixIPAddress", "example.org"]),
                (1, ["config", "get", "nosuch"]),
                (1, ["cert", "create", "--name", "c", "--cn", "a", "--state", "b",
                     "--country", "USA", "--passphrase", "p"]),
                (1, ["cert", "create", "--name", "c", "--cn", " . ", "--state", "b",
                     "--passphrase", "p"]),
                (1, ["cert", "create", "--name", "c", "--cn", "a", "--passphrase", "p"]),
                (1, ["cert", "create", "--name", "a*b", "--cn", "a", "--state", "b",
                     "--passphrase", "p"]),
                (1, ["cert", "create", "--name", "../c", "--cn", "a", "--state", "b",
                     "--passphrase", "p"]),
                (2, ["cert", "create", "--name", "c", "--days", "0"]),
                (2, ["user", "frobnicate"]),
                (2, ["--set", "A=b", "config", "list"]),
            ]
            for expected, args in refused:
                status, out, err = admin(config, *args)
                self.assertEqual(status, expected, (args, out, err))
                self.assertTrue(err.startswith("quenlowftp: "), (args, err))
                if expected == 1:
                    self.assertEqual(err.count("\n"), 1, (args, err))
                self.assertEqual((digest(registry), digest(users)), before, args)
            self.assertEqual(os.listdir(config).count("c.crt"), 0)

            # A damaged password file is refused, not overwritten.
            for garbage, said in ((b"\x00garbage", "is damaged or not a password file"),
                                  (b"\x02garbage", "cannot be used: it says it holds")):
                with open(users, "wb") as f:
                    f.write(garbage)
                damaged = digest(users)
                status, _, err = admin(config, "user", "add", "new", "--password", "n")
                self.assertEqual(status, 1)
                self.assertIn(said, err)
                self.assertEqual(digest(users), damaged)

    def test_help_and_usage(self):
        status, out, _ = admin("/tmp", "--help")
        self.assertEqual(status, 0)
        for word in ("user", "rule", "config", "cert", "--config-dir", "--set", "SIGHUP"):
            self.assertIn(word, out)
        status, out, _ = admin("/tmp", "cert", "create", "--help")
        self.assertEqual(status, 0)
        self.assertIn("Visible to every user", out)
        self.assertIn("--passphrase-file", out)
        status, out, _ = admin("/tmp", "config", "--help")
        self.assertIn("when it restarts", out)
        self.assertEqual(admin("/tmp", "--frobnicate")[0], 2)


class FirstStartTest(unittest.TestCase):
    def test_the_start_says_what_anonymous_users_may_do_and_one_command_makes_it_read_only(self):
        server = Server()
        try:
            line = server.stderr_line_with("To let anonymous users only read:")
            command = line.split("only read: ", 1)[1].split(" (then", 1)[0].split()
            self.assertEqual(command[:3], ["quenlowftp", "config", "set"])
            status, out, err = admin(server.config, *command[1:])
            self.assertEqual(status, 0, err)
            server.process.send_signal(signal.SIGHUP)
            line = server.stderr_line_with("Reloaded")
            self.assertIn("Reloaded", line)
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=20)
            ftp.login("anonymous", "a@b")
            with self.assertRaises(ftplib.error_perm):
                ftp.storbinary("STOR pub/new.txt", io.BytesIO(b"x"))
            ftp.quit()
            # Several pairs: one that does not pass stores none.
            status, _, err = admin(server.config, "config", "set", "AnonWrite", "true",
                                   "SysIdleTimeout", "soon")
            self.assertEqual(status, 1)
            self.assertIn("nothing was changed", err)
            self.assertEqual(admin(server.config, "config", "get", "AnonWrite")[1], "false\n")
        finally:
            server.stop()
        server = Server({"SysAnonState": "false"})
        try:
            server.process.send_signal(signal.SIGTERM)
            _, err = server.process.communicate(timeout=10)
            self.assertNotIn("anonymous", err)
        finally:
            server.stop()


class SecretSettingsTest(unittest.TestCase):
    def typed(self, config, answers, *args):
        return in_terminal([BINARY, "--config-dir", config, "config", "set", *args], answers)

    def test_secrets_are_asked_without_echo_or_read_from_a_file(self):
        with tempfile.TemporaryDirectory() as config:
            status, seen = self.typed(config, [b"c0ns0le", b"c0ns0le"], "SysConsolePass")
            self.assertEqual(status, 0, seen)
            self.assertNotIn("c0ns0le", seen.replace("|", ""), "not echoed")
            self.assertEqual(admin(config, "config", "get", "SysConsolePass")[1], "c0ns0le\n")
            status, seen = self.typed(config, [b"one", b"two"], "SSLPassPhrase")
            self.assertEqual(status, 1)
            self.assertIn("the two new values differ; nothing was changed", seen)
            self.assertEqual(admin(config, "config", "get", "SSLPassPhrase")[1], "\n")

            done = subprocess.run([BINARY, "--config-dir", config, "config", "set",
                                   "SSLPassPhrase", "--value-file", "-"], input="pass phrase\n",
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn("pass phrase", done.stdout)
            self.assertEqual(admin(config, "config", "get", "SSLPassPhrase")[1], "pass phrase\n")
            path = os.path.join(config, "secret.txt")
            with open(path, "w") as f:
                f.write("from-file\nsecond line\n")
            self.assertEqual(admin(config, "config", "set", "SysConsolePass", "--value-file",
                                   path)[0], 0)
            self.assertEqual(admin(config, "config", "get", "SysConsolePass")[1], "from-file\n")

            # Without a terminal, without a file, or for a setting that is no secret: said.
            status, _, err = admin(config, "config", "set", "SysConsolePass")
            self.assertEqual(status, 1)
            self.assertIn("no new value given, and standard input is not a terminal", err)
            status, _, err = admin(config, "config", "set", "SysName")
            self.assertEqual(status, 2)
            self.assertIn("give a VALUE for SysName", err)


class RelativeConfigDirTest(unittest.TestCase):
    def test_a_relative_config_dir_is_stored_as_the_absolute_folder(self):
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run([BINARY, "--config-dir", "./cfg/", "config", "set", "SysName",
                                   "X"], cwd=work, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(work, "cfg", "registry.reg")) as f:
                stored = f.read()
            # The password file is found from any working folder.
            self.assertIn(f'"PasswordFile"="{os.path.realpath(work)}/cfg/QuenlowFTP.dat"'
                          if os.path.realpath(work) in stored else
                          f'"PasswordFile"="{work}/cfg/QuenlowFTP.dat"', stored)
            status, out, _ = admin(os.path.join(work, "cfg"), "config", "get", "SysName")
            self.assertEqual(status, 0)
            self.assertIn("X", out)


class CertificateTest(unittest.TestCase):
    def test_made_certificate_serves_tls_that_clients_verify(self):
        with Server({"SysAnonState": "true"}) as server:
            with open(os.path.join(server.root, "f.txt"), "wb") as f:
                f.write(b"over tls\n")
            registry = os.path.join(server.config, "registry.reg")

            # A missing sub-folder: nothing is made and nothing stored.
            before = digest(registry)
            status, _, err = admin(server.config, "cert", "create", "--name", "missing\\srv",
                                   "--cn", "localhost", "--state", "Ohio", "--passphrase", "pp")
            self.assertEqual(status, 1)
            self.assertIn("Failed to create certificate.", err)
            self.assertEqual(digest(registry), before)

            # An empty standard input gives no pass phrase.
            status, _, err = admin(server.config, "cert", "create", "--name", "local",
                                   "--cn", "localhost", "--state", "Ohio",
                                   "--passphrase-file", "-")
            self.assertEqual(status, 1)
            self.assertIn("nothing could be read from standard input", err)
            self.assertEqual(digest(registry), before)
            passfile = os.path.join(server.dir, "pass")
            with open(passfile, "w") as f:
                f.write("pass phrase\n")
            status, out, err = admin(server.config, "cert", "create", "--name", "local",
                                     "--cn", "localhost", "--state", "Ohio", "--days", "2",
                                     "--passphrase-file", passfile, "--enable")
            self.assertEqual((status, err), (0, ""))
            self.assertIn("You must restart Quenlow FTP for these changes to take effect.", out)
            crt = os.path.join(server.config, "local.crt")
            key = os.path.join(server.config, "local.key")
            self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
            self.assertEqual(admin(server.config, "config", "get", "SSLState")[1], "true\n")
            self.assertEqual(admin(server.config, "config", "get", "SSLKeyFile")[1], key + "\n")
            server.restart()

            got = subprocess.run(["curl", "-sS", "-4", "--ssl-reqd", "--cacert", crt,
                                  f"ftp://anonymous:a%40b@localhost:{server.port}/pub/f.txt"],
                                 capture_output=True, timeout=30)
            self.assertEqual((got.returncode, got.stdout), (0, b"over tls\n"), got.stderr)
            # The name is checked: the same certificate by address is refused.
            got = subprocess.run(["curl", "-sS", "--ssl-reqd", "--cacert", crt,
                                  f"ftp://anonymous:a%40b@127.0.0.1:{server.port}/pub/f.txt"],
                                 capture_output=True, timeout=30)
            self.assertNotEqual(got.returncode, 0)

            status, _, _ = admin(server.config, "cert", "create", "--name", "byip", "--cn",
                                 "127.0.0.1", "--state", "Ohio", "--city", "Columbus",
                                 "--passphrase", "pp")
            self.assertEqual(status, 0)
            server.restart()
            context = ssl.create_default_context(cafile=os.path.join(server.config, "byip.crt"))
            self.assertTrue(context.check_hostname)
            ftp = ftplib.FTP_TLS(context=context)
            ftp.connect("127.0.0.1", server.port, timeout=20)
            ftp.login("anonymous", "a@b")
            ftp.prot_p()
            out = io.BytesIO()
            ftp.retrbinary("RETR /pub/f.txt", out.write)
            self.assertEqual(out.getvalue(), b"over tls\n")
            ftp.quit()


if __name__ == "__main__":
    unittest.main()
