"""A server proven by its certificate: VeNCrypt's X509 types against Xvnc
with -SecurityTypes X509Vnc, the CA named by --x509-ca."""

import os
import socket
import subprocess
import time
import unittest

import harness

PASSWORD = 'secret'


def openssl(*args, cwd):
    subprocess.run(['openssl'] + list(args), check=True, capture_output=True, cwd=cwd)


class Certificates:
    """A CA, another CA, and server certificates for localhost from them."""

    def __init__(self, directory):
        self.dir = directory
        for ca in ('ca', 'other-ca'):
            openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', ca + '.key',
                    '-out', ca + '.pem', '-days', '2', '-subj', '/CN=' + ca, cwd=directory)

    def path(self, name):
        return os.path.join(self.dir, name)

    def server(self, name, host='localhost', ca='ca', expired=False):
        """A key and a certificate for host signed by ca; returns their paths."""
        with open(self.path(name + '.ext'), 'w') as f:
            f.write('subjectAltName=DNS:%s\n' % host)
        openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key',
                '-out', name + '.csr', '-subj', '/CN=' + host, cwd=self.dir)
        if not expired:
            openssl('x509', '-req', '-in', name + '.csr', '-CA', ca + '.pem', '-CAkey',
                    ca + '.key', '-CAcreateserial', '-days', '2', '-extfile', name + '.ext',
                    '-out', name + '.pem', cwd=self.dir)
        else:
            # Valid for a day in 2020 only: "openssl ca" takes the dates.
            self.ca_database()
            openssl('ca', '-config', 'ca.cnf', '-batch', '-notext', '-in', name + '.csr',
                    '-cert', ca + '.pem', '-keyfile', ca + '.key', '-startdate',
                    '20200101000000Z', '-enddate', '20200102000000Z', '-extfile', name + '.ext',
                    '-out', name + '.pem', cwd=self.dir)
        return self.path(name + '.key'), self.path(name + '.pem')

    def ca_database(self):
        """The files by which "openssl ca" keeps what ca has issued and revoked."""
        if os.path.exists(self.path('ca.cnf')):
            return
        with open(self.path('ca.cnf'), 'w') as f:
            f.write('[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n'
                    'new_certs_dir = .\nserial = serial\ndefault_md = sha256\n'
                    'policy = any\n[any]\ncommonName = supplied\n')
        open(self.path('index.txt'), 'w').close()
        with open(self.path('serial'), 'w') as f:
            f.write('1000\n')

    def revocation_list(self, *certificates):
        """A CRL of ca's that revokes the certificates; returns its path."""
        self.ca_database()
        for cert in certificates:
            openssl('ca', '-config', 'ca.cnf', '-revoke', cert, '-cert', 'ca.pem',
                    '-keyfile', 'ca.key', cwd=self.dir)
        openssl('ca', '-config', 'ca.cnf', '-gencrl', '-crldays', '2', '-cert', 'ca.pem',
                '-keyfile', 'ca.key', '-out', 'crl.pem', cwd=self.dir)
        return self.path('crl.pem')


def free_port():
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


class X509(unittest.TestCase):
    def start_server(self, bed, key, cert):
        passwd = bed.path('passwd')
        with open(passwd, 'wb') as f:
            f.write(subprocess.run(['vncpasswd', '-f'], input=PASSWORD.encode() + b'\n',
                                   capture_output=True, check=True).stdout)
        port = free_port()
        bed.xvnc(320, 240, args=('-SecurityTypes', 'X509Vnc', '-X509Cert', cert,
                                 '-X509Key', key, '-PasswordFile', passwd,
                                 '-rfbport', str(port), '-interface', '127.0.0.1',
                                 '-desktop', 'gv-x509'))
        return 'localhost:%d' % port

    def test_the_server_is_proven_by_a_certificate_from_the_ca(self):
        bed = harness.Bed(self)
        certs = Certificates(bed.dir)
        screen = bed.xvfb(640, 480)
        ca = ('--x509-ca', certs.path('ca.pem'))
        key, cert = certs.server('good')
        viewer = bed.glassview(screen, self.start_server(bed, key, cert), pre_args=ca)
        screen.answer_dialog('Password', 'type', PASSWORD)
        screen.xdotool('key', 'Return')
        screen.wait_window('gv-x509')
        self.assertTrue(viewer.alive())
        viewer.assert_clean(self)

    def connect_with_password(self, screen, viewer):
        screen.answer_dialog('Password', 'type', PASSWORD)
        screen.xdotool('key', 'Return')
        screen.wait_window('gv-x509')
        self.assertTrue(viewer.alive())
        viewer.assert_clean(self)

    def test_a_certificate_in_the_revocation_list_is_refused(self):
        bed = harness.Bed(self)
        certs = Certificates(bed.dir)
        screen = bed.xvfb(640, 480)
        revoked_key, revoked = certs.server('revoked')
        good_key, good = certs.server('good')
        trust = ('--x509-ca', certs.path('ca.pem'), '--x509-crl', certs.revocation_list(revoked))
        viewer = bed.glassview(screen, self.start_server(bed, revoked_key, revoked),
                               pre_args=trust)
        self.assertEqual(viewer.wait(harness.TIMEOUT), 1)
        self.assertEqual(screen.find_windows('Password') + screen.find_windows('gv-x509'), [])
        self.assertRegex(viewer.stdout(), r'The certificate has been revoked')
        viewer.assert_clean(self)
        # The list keeps out only what it names.
        viewer = bed.glassview(screen, self.start_server(bed, good_key, good), pre_args=trust)
        self.connect_with_password(screen, viewer)

    def test_a_server_the_ca_does_not_vouch_for_is_refused_with_the_reason(self):
        bed = harness.Bed(self)
        certs = Certificates(bed.dir)
        screen = bed.xvfb(640, 480)
        ca = ('--x509-ca', certs.path('ca.pem'))
        cases = [
            ('another CA', certs.server('other', ca='other-ca'), r'not trusted|issuer|signer'),
            ('wrong name', certs.server('elsewhere', host='elsewhere.example'),
             r'hostname|name'),
            ('expired', certs.server('expired', expired=True), r'expired'),
        ]
        for name, (key, cert), reason in cases:
            with self.subTest(case=name):
                viewer = bed.glassview(screen, self.start_server(bed, key, cert),
                                       pre_args=ca)
                seen = set()
                deadline = time.monotonic() + harness.TIMEOUT
                while viewer.alive() and time.monotonic() < deadline:
                    for title in ('Password', 'gv-x509'):
                        if screen.find_windows(title):
                            seen.add(title)
                    for window in screen.find_windows('Error'):
                        screen.xdotool('windowfocus', window, 'key', 'Return', check=False)
                    time.sleep(0.05)
                self.assertEqual(viewer.wait(), 1)
                self.assertEqual(seen, set())
                self.assertRegex(viewer.stdout(), reason)
                viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
