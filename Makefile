# make test   set up a fresh Debian machine, build, run every test
# make run    run the door in local mode on the sample menu
# make install  install the door (PREFIX=/usr/local)
# make bench  run the benchmarks, each figure beside its reference (slow)

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev \
  libvterm-dev libtermkey-dev libunibilium-dev libtelnet-dev zlib1g-dev telnet faketime mandoc \
  socat xinetd systemd luit strace

.PHONY: all deps configure build test run install clean bench

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing Debian packages:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	  else \
	    echo "Missing Debian packages:$$missing (run as root, or: sudo apt-get install$$missing)"; exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/quelmar ]; then \
	  cd examples && ../$(BUILD)/quelmar /L /N:Local_Sysop /Z:60 /J:MENU.CFG; \
	else \
	  echo "The door program is not built yet."; exit 1; \
	fi

bench: deps
	BUILD=$(BUILD)-bench JOBS=$(JOBS) bash tools/bench.sh

install: build
	install -D -m 755 $(BUILD)/quelmar $(DESTDIR)$(PREFIX)/bin/quelmar
	install -d $(DESTDIR)$(PREFIX)/share/quelmar/examples $(DESTDIR)$(PREFIX)/share/doc/quelmar \
	  $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 644 examples/MENU.CFG examples/*.TXT examples/TREVALIN.DOC examples/quelmar.xinetd \
	  examples/quelmar.socket examples/quelmar@.service $(DESTDIR)$(PREFIX)/share/quelmar/examples/
	install -m 644 man/quelmar.1 $(DESTDIR)$(PREFIX)/share/man/man1/quelmar.1
	install -m 644 README.md $(DESTDIR)$(PREFIX)/share/doc/quelmar/README.md
	install -D -m 644 docs/boards.md $(DESTDIR)$(PREFIX)/share/doc/quelmar/docs/boards.md

clean:
	rm -rf $(BUILD) build-asan $(BUILD)-bench
