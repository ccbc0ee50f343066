"""The three sign-up steps and the captcha picture."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import program_rules as rules
from harness import StandinTestCase

from standin import captcha
from standin.service import SESSION_COOKIE

STEP1 = "/newacct/nastep2.asp?AGREEMENT=I+AGREE&cid=1234567"
GIF2RGB = shutil.which("gif2rgb")


def decode_gif(data):
    """(width, height, rgb bytes) through giflib's gif2rgb."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.gif")
        with open(src, "wb") as f:
            f.write(data)
        out = os.path.join(tmp, "out")
        subprocess.run([GIF2RGB, "-1", "-o", out, src], check=True, capture_output=True, timeout=30)
        with open(out, "rb") as f:
            rgb = f.read()
    width, height = int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")
    return width, height, rgb


def form(**values):
    fields = dict(ModuleID="newacct", Acct_Name="Jane  Q  Doe", Descr1="", Descr2="", User_Name="jq",
                  User_Descr="", Name="Jane Q Doe", Addr1="1 Main St", Addr2="Anytown", Addr3="",
                  Addr4Country="US", Addr4="12345", Email="jane@example.test", Phone="", Fax="",
                  Alt_Pass_Phrase="other phrase", Password="new pass 1", PswdAgain="new pass 1",
                  TuringNumber="", alpha="", Action="Open")
    fields.update(values)
    return "&".join("%s=%s" % (k, rules.url_encode(v, False) if k != "Addr4Country" else v)
                    for k, v in fields.items())


class SignupTest(StandinTestCase):
    def step1(self):
        reply = self.fetch(STEP1)
        cookie = reply.header("Set-Cookie")
        self.assertTrue(cookie and cookie.startswith(SESSION_COOKIE + "="), cookie)
        session = cookie.split(";")[0]
        link = rules.parse_captcha_link(reply.text)
        self.assertIsNotNone(link)
        return session, link[0], link[1]

    def digits(self, session):
        return self.service.captcha_digits(session.split("=", 1)[1])

    def post(self, session, **values):
        reply = self.fetch("/newacct/nastep3.asp?&cid=1234567", method="POST", body=form(**values),
                           cookies=session)
        self.assertEqual(reply.status, 200)
        return rules.parse_registration(reply.text)

    def test_the_three_steps_open_an_account_that_can_log_in(self):
        session, link, number = self.step1()
        picture = self.fetch("/newacct/" + link, cookies=session)
        self.assertEqual(picture.header("Content-Type"), "image/gif")
        self.assertTrue(picture.body.startswith(b"GIF89a"))
        if GIF2RGB:
            width, height, rgb = decode_gif(picture.body)
            self.assertEqual(len(rgb), width * height * 3)
            self.assertIn(bytes(captcha.PALETTE[1]), rgb)
        headline, message = self.post(session, TuringNumber=self.digits(session), alpha=number)
        self.assertIsNone(message)
        self.assertRegex(headline, r"^Your account has been opened\. Its number is [0-9]+\.$")
        new_number = headline.rsplit(" ", 1)[1].rstrip(".")
        acct = self.service.accounts[new_number]
        self.assertEqual(acct.name, "Jane  Q  Doe")  # posted with %20%20, kept as typed
        self.assertEqual(acct.details["Addr4Country"], "US")
        reply = self.fetch(self.balance_target((new_number, "new pass 1")))
        self.assertEqual(rules.parse_account(reply.text), (new_number, "Jane  Q  Doe"))
        self.assertEqual(rules.parse_balance(reply.text)[1][(0, "oz")], 0.0)

    def test_refusals_show_their_message_and_open_nothing(self):
        cases = {
            "wrong digits": (dict(TuringNumber="wrong"), "does not match the picture"),
            "pass phrases differ": (dict(PswdAgain="new pass 2"), "repetition differ"),
            "pass phrases differ in case": (dict(PswdAgain="NEW PASS 1"), "repetition differ"),
            "short pass phrase": (dict(Password="abc", PswdAgain="abc"), "at least 6"),
            "no account name": (dict(Acct_Name=""), "account name"),
            "no e-mail": (dict(Email=""), "e-mail"),
            "bad e-mail": (dict(Email="jane"), "e-mail"),
            "name with brackets": (dict(Acct_Name="Jane (QA)"), "may not contain"),
            "name taken": (dict(Acct_Name="john doe"), "is taken"),
            "alternate equals pass phrase": (dict(Alt_Pass_Phrase="new pass 1"), "must differ"),
        }
        for label, (values, text) in cases.items():
            with self.subTest(label):
                accounts = len(self.service.accounts)
                session, _, number = self.step1()
                values.setdefault("TuringNumber", self.digits(session))
                headline, message = self.post(session, alpha=number, **values)
                self.assertIsNone(headline)
                self.assertIn(text, message)
                self.assertEqual(len(self.service.accounts), accounts)

    def test_a_picture_serves_one_attempt_and_needs_its_session(self):
        session, _, number = self.step1()
        digits = self.digits(session)
        _, message = self.post(session, TuringNumber="0", alpha=number)
        self.assertIn("does not match", message)
        _, message = self.post(session, TuringNumber=digits, alpha=number)
        self.assertIn("session has expired", message)
        other, _, other_number = self.step1()
        for cookie, alpha in ((None, other_number), (SESSION_COOKIE + "=0000", other_number),
                              (other, number)):
            with self.subTest(cookie=cookie, alpha=alpha):
                reply = self.fetch("/newacct/nastep3.asp?&cid=1234567", method="POST",
                                   body=form(TuringNumber=self.digits(other), alpha=alpha), cookies=cookie)
                self.assertIn("session has expired", rules.parse_registration(reply.text)[1])

    def test_step_one_needs_the_agreement(self):
        for target in ("/newacct/nastep2.asp?cid=1234567", "/newacct/nastep2.asp?AGREEMENT=NO&cid=1",
                       "/newacct/nastep2.asp?AGREEMENT=I+AGREE&cid=abc"):
            with self.subTest(target):
                reply = self.fetch(target)
                self.assertIsNone(rules.parse_captcha_link(reply.text))
                self.assertIsNone(reply.header("Set-Cookie"))

    def test_the_picture_needs_its_session_and_token(self):
        session, link, number = self.step1()
        _, other_link, _ = self.step1()
        for label, target, cookie in (("no cookie", link, None), ("other link", other_link, session),
                                      ("wrong token", link[:-1] + ("0" if link[-1] != "0" else "1"), session)):
            with self.subTest(label):
                reply = self.fetch("/newacct/" + target, cookies=cookie)
                self.assertEqual(reply.status, 404)
                self.assertFalse(reply.body.startswith(b"GIF"))


@unittest.skipUnless(GIF2RGB, "gif2rgb (giflib-tools) is not installed")
class GifEncoderTest(unittest.TestCase):
    def test_random_pictures_decode_to_their_pixels(self):
        start = 20261212
        rng = random.Random(start)
        for n in range(12):
            width, height = rng.randrange(1, 220), rng.randrange(1, 120)
            colours = rng.choice((2, 4))
            # Runs and noise, so that the code table both fills and resets.
            pixels = [[(x // rng.randrange(1, 9) + y) % colours if rng.random() < 0.7
                       else rng.randrange(colours) for x in range(width)] for y in range(height)]
            palette = captcha.PALETTE[:colours]
            with self.subTest(picture=n, start=start):
                w, h, rgb = decode_gif(captcha.encode_gif(pixels, palette))
                self.assertEqual((w, h), (width, height))
                want = b"".join(bytes(palette[p]) for row in pixels for p in row)
                self.assertEqual(rgb, want, "picture %d from start value %d" % (n, start))

    def test_captcha_pictures_are_readable_gifs(self):
        rng = random.Random(7)
        for digits in ("00000", "12345", "67890"):
            with self.subTest(digits):
                data = captcha.captcha_gif(digits, rng)
                w, h, rgb = decode_gif(data)
                self.assertEqual(len(rgb), w * h * 3)


if __name__ == "__main__":
    unittest.main()
