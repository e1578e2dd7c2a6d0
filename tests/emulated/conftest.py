import pytest

from tools.machines import sample_kernel
from tools.make_image import make_image


@pytest.fixture(scope="session")
def kernel():
    return sample_kernel()


@pytest.fixture(scope="session")
def image(kernel):
    return make_image(kernel)
