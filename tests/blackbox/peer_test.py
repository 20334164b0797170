"""The base class of the discovery scenarios: one peer network for the whole test class."""

import unittest

from netns import PeerNetwork


class PeerNetworkTest(unittest.TestCase):
    """Builds the peer network of network_args() for the class, then start_on(net) serves the fakes and
    starts what runs against them (setting cls.bridge when a bridge runs). Both are taken down again
    however the start ends."""

    bridge = None

    @classmethod
    def network_args(cls):
        return {}

    @classmethod
    def start_on(cls, net):
        pass

    @classmethod
    def setUpClass(cls):
        cls.bridge = None
        cls.net = PeerNetwork(**cls.network_args()).up()
        try:
            cls.start_on(cls.net)
        except BaseException:
            cls.net.down()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.bridge is not None:
            cls.bridge.stop()
        cls.net.down()
